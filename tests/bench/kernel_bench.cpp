// Kernel and heap costs on the simulator, in host time: a task switch, a queue round
// trip between two tasks, and the system heap against the host allocator.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include <FreeRTOS.h>
#include <queue.h>
#include <task.h>

#include <test_board.h>

// Times kernel primitives and two allocators in host time. The task, queue and system heap
// benchmarks run inside the harness because they need the kernel, while the host heap runs
// directly through the C library's own entry points. Both heaps go through the same churn, so
// their figures compare.
extern "C" void* __libc_malloc(size_t);
extern "C" void __libc_free(void*);

namespace {

StaticTask_t peer_tcb;
StackType_t peer_stack[512];

void BM_TaskSwitch(benchmark::State& state) {
    vorn_sim_harness_run([&] {
        // The peer must share the measuring task's priority: taskYIELD does not hand over to a
        // lower one, and a higher one would never let the loop run.
        xTaskCreateStatic([](void*) {
            for (;;) taskYIELD();
        }, "peer", 512, nullptr, 16, peer_stack, &peer_tcb);
        for (auto _ : state) taskYIELD(); // two switches: to the peer and back
    });
    state.SetLabel("two switches per iteration");
}
BENCHMARK(BM_TaskSwitch);

StaticQueue_t ping_buffer, pong_buffer;
uint8_t ping_storage[sizeof(int)], pong_storage[sizeof(int)];
QueueHandle_t ping, pong;

void BM_QueueRoundTrip(benchmark::State& state) {
    vorn_sim_harness_run([&] {
        // Length one is enough, since only one value is in flight at a time.
        ping = xQueueCreateStatic(1, sizeof(int), ping_storage, &ping_buffer);
        pong = xQueueCreateStatic(1, sizeof(int), pong_storage, &pong_buffer);
        xTaskCreateStatic([](void*) {
            int v;
            for (;;) {
                xQueueReceive(ping, &v, portMAX_DELAY);
                xQueueSend(pong, &v, portMAX_DELAY);
            }
        }, "echo", 512, nullptr, 16, peer_stack, &peer_tcb);
        int v = 0;
        for (auto _ : state) {
            xQueueSend(ping, &v, portMAX_DELAY);
            // Blocks until the echo task has answered, so an iteration covers both directions.
            xQueueReceive(pong, &v, portMAX_DELAY);
        }
    });
}
BENCHMARK(BM_QueueRoundTrip);

// The same mixed sequence of sizes for both allocators.
std::vector<size_t> sequence() {
    std::vector<size_t> sizes;
    uint32_t x = 12345;
    for (int i = 0; i < 256; ++i) {
        x = x * 1103515245 + 12345;
        // Sizes run from 8 to 2007. The first x is 3554416254, whose upper half 54236 gives 236 +
        // 8 = 244. The low bits are skipped because they repeat quickly in such a generator.
        sizes.push_back(8 + (x >> 16) % 2000);
    }
    return sizes;
}

template <typename Alloc, typename Free>
void churn(benchmark::State& state, Alloc alloc, Free release) {
    auto sizes = sequence();
    std::vector<void*> blocks(sizes.size());
    for (auto _ : state) {
        for (size_t i = 0; i < sizes.size(); ++i) blocks[i] = alloc(sizes[i]);
        // Freeing every other block first leaves holes between live ones; the second pass frees
        // the rest, so each iteration starts with no blocks held.
        for (size_t i = 0; i < sizes.size(); i += 2) release(blocks[i]);
        for (size_t i = 1; i < sizes.size(); i += 2) release(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sizes.size()));
}

void BM_SystemHeap(benchmark::State& state) {
    vorn_sim_harness_run([&] { churn(state, pvPortMalloc, vPortFree); });
}
BENCHMARK(BM_SystemHeap);

void BM_HostHeap(benchmark::State& state) {
    churn(state, __libc_malloc, __libc_free);
}
BENCHMARK(BM_HostHeap);

} // namespace

BENCHMARK_MAIN();
