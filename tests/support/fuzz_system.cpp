#include "fuzz_system.h"
#include "fuzz_scratch.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include <port_turn.h>
#include <sim/harness/sim_harness.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>
#include <vorn/core/record.h>
#include <vorn/core/thread.h>
#include <sim/vorn_hal/sim_board.h>

extern "C" int32_t power_srv_app(void* p);
extern "C" int32_t storage_srv(void* p);

namespace fuzz {
namespace {

namespace fs = std::filesystem;

std::string root;
std::string ext;

// The turn between the fuzzer's thread and the system's passes as the host port passes the
// processor: an input takes microseconds, and a condition variable would cost two host
// context switches per input, more than most inputs cost.
std::atomic<uint32_t> fuzzer_turn{port_turn::kHere};
std::atomic<uint32_t> system_turn{port_turn::kElsewhere};
std::atomic<bool> system_up{false};
const std::function<void(Storage*)>* pending = nullptr;

// Given up before it is passed on: the turn may come back before this thread waits.
void pass_turn(std::atomic<uint32_t>& own, std::atomic<uint32_t>& other) {
    own.store(port_turn::kElsewhere, std::memory_order_relaxed);
    port_turn::give(other);
    port_turn::wait(own);
}

void start_service(const char* name, const char* appid, uint32_t stack, VornThreadCallback entry) {
    VornThread* thread = vorn_thread_alloc_service(name, stack, entry, nullptr);
    vorn_thread_set_appid(thread, appid);
    vorn_thread_start(thread);
}

// The system's side: serve the inputs one by one for as long as the process lives. While it
// waits for the next input the simulated processor is held by this thread, so nothing else
// runs and no simulated time passes between inputs.
void serve() {
    start_service("StorageSrv", "storage", 8192, storage_srv);
    start_service("PowerSrv", "power_srv", 2048, power_srv_app);
    Storage* storage = static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
    vorn_delay_ms(20);  // the services' own start-up
    // The inputs' log lines cost more than their parsing; FUZZ_LOG=1 keeps them.
    if (!getenv("FUZZ_LOG"))
        vorn_log_set_level(VornLogLevelNone);
    system_up.store(true, std::memory_order_release);
    port_turn::wait(system_turn);
    for (;;) {
        (*pending)(storage);
        pass_turn(system_turn, fuzzer_turn);
    }
}

void start() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The card folder is in memory where the host allows: every input is a file written,
        // read and removed there.
        root = scratch_dir("vastrel_fuzz");
        ext = root + "/ext";
        fs::create_directories(ext);
        fs::create_directories(root + "/bkp");
        // The system thread never ends, and the kernel's host threads cannot be torn down
        // under it: once the fuzzer is done, the process ends here, without destructors.
        atexit([] {
            std::error_code ignored;
            fs::remove_all(root, ignored);
            fflush(stdout);
            fflush(stderr);
            _exit(0);
        });
        sim::board_config().card_path = root;
        std::thread([] { vorn_sim_harness_run(serve); }).detach();
        while (!system_up.load(std::memory_order_acquire))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
}

}  // namespace

const std::string& ext_dir() {
    start();
    return ext;
}

void put_ext(const std::string& relative, const uint8_t* data, size_t size) {
    const fs::path path = fs::path(ext_dir()) / relative;
    fs::create_directories(path.parent_path());
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    if (size && fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);
}

void clear_ext() {
    for (const auto& entry : fs::directory_iterator(ext_dir()))
        fs::remove_all(entry.path());
}

void run(const std::function<void(Storage*)>& body) {
    start();
    pending = &body;
    pass_turn(fuzzer_turn, system_turn);
}

}  // namespace fuzz
