// The two panels: host time to encode a front frame and to pack a back frame (and what the
// LED chain model costs the simulator), and the frame rates each panel reaches in
// simulated time when the GUI draws as fast as it can.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <vector>

#include <back_display.h>
#include <back_display_i.h>
#include <test_models.h>
#include <front_display.h>
#include <led_driver.h>
#include <vorn/core/kernel.h>
#include <vorn/core/record.h>
#include <vorn/core/thread.h>

#include <test_viewers.h>

extern "C" int32_t power_srv_app(void* p);
extern "C" int32_t storage_srv(void* p);

namespace {

std::vector<uint8_t> pattern(size_t size, int seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i)
        v[i] = static_cast<uint8_t>(i * 31 + seed * 7);
    return v;
}

void BM_FrontEncodeFrame(benchmark::State& state) {
    std::vector<uint8_t> frame = pattern(FRONT_DISPLAY_FRAME_SIZE, 1), out(LED_DRIVER_FRAME_BYTES);
    std::vector<uint16_t> index(LED_DRIVER_CHAIN_POSITIONS), gamma(256);
    led_driver_index_lut_generate(index.data());
    front_display_gamma_lut_generate(gamma.data(), 2.8f, 100);
    for (auto _ : state) {
        led_driver_encode_buffer(out.data(), frame.data(), index.data(), gamma.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * LED_DRIVER_FRAME_BYTES);
}
BENCHMARK(BM_FrontEncodeFrame);

void BM_FrontGammaTable(benchmark::State& state) {
    std::vector<uint16_t> gamma(256);
    uint8_t b = 0;
    for (auto _ : state) {
        front_display_gamma_lut_generate(gamma.data(), 2.8f, static_cast<uint8_t>(1 + b++ % 100));
        benchmark::DoNotOptimize(gamma.data());
    }
}
BENCHMARK(BM_FrontGammaTable);

void BM_BackPackFrame(benchmark::State& state) {
    std::vector<uint8_t> frame = pattern(160 * 80, 2), out(BACK_DISPLAY_FRAME_SIZE);
    for (auto _ : state) {
        back_display_pack(out.data(), frame.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 160 * 80);
}
BENCHMARK(BM_BackPackFrame);

// What the simulator spends decoding one frame's stream cycle by cycle.
void BM_LedChainModelDecodeFrame(benchmark::State& state) {
    sim::LedChainModel chain;
    for (const LedDriverInitStep& step : led_driver_init_sequence) {
        std::vector<uint8_t> b(LED_DRIVER_REG_WRITE_BYTES);
        led_driver_encode_reg_write(b.data(), step.cmd, step.data);
        chain.receive(b.data(), b.size());
    }
    std::vector<uint8_t> stream(LED_DRIVER_FRAME_BYTES);
    led_driver_encode_empty_buffer(stream.data());
    for (auto _ : state)
        chain.receive(stream.data(), stream.size());
    state.counters["violations"] = static_cast<double>(chain.violations().size());
}
BENCHMARK(BM_LedChainModelDecodeFrame);

// What a viewer spends on one change of both panels (the picture of each model, then the
// PNG files or the GIF frame).
// `few_colours`: as screens are (text and a bar in a handful of colours); otherwise every
// LED in a colour of its own, the worst case for the GIF palette.
sim::PanelState changing_state(int seed, bool few_colours) {
    sim::PanelState s;
    s.front = pattern(72 * 16 * 3, seed);
    s.back = pattern(160 * 80, seed);
    if (few_colours) {
        for (size_t i = 0; i < s.front.size(); ++i)
            s.front[i] = (s.front[i] & 0xC0) ? 0xFF : 0;
        for (uint8_t& v : s.back)
            v &= 0xC0;
    }
    s.front_changed = s.back_changed = true;
    s.time_ns = static_cast<uint64_t>(seed) * 30 * sim::kNsPerMs;
    return s;
}

void BM_FramesWriterChange(benchmark::State& state) {
    char dir[] = "/tmp/vastrel-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    sim::FramesWriter writer(dir);
    std::string error;
    writer.open(error);
    int seed = 0;
    for (auto _ : state) {
        writer.show(changing_state(++seed % 64, state.range(0) == 0));
        writer.flush();  // the whole cost of a change, though the run would not wait for it
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FramesWriterChange)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_GifRecorderChange(benchmark::State& state) {
    char dir[] = "/tmp/vastrel-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    {
        sim::GifRecorder recorder(std::string(dir) + "/run.gif");
        std::string error;
        recorder.open(error);
        int seed = 0;
        for (auto _ : state)
            recorder.show(changing_state(++seed, state.range(0) == 0));
        recorder.finish(static_cast<uint64_t>(seed + 1) * 30 * sim::kNsPerMs);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GifRecorderChange)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void start(const char* name, VornThreadCallback entry, uint32_t stack) {
    VornThread* thread = vorn_thread_alloc_service(name, stack, entry, nullptr);
    vorn_thread_start(thread);
}

// Both panels driven with a new frame every millisecond for one simulated second; with
// range(0) set, --frames and --record watch them (the cost of the viewers on a run that
// changes both panels all the time).
void BM_PanelFrameRates(benchmark::State& state) {
    const bool watched = state.range(0) != 0;
    char dir[] = "/tmp/vastrel-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::filesystem::create_directory(std::string(dir) + "/ext");
    std::filesystem::create_directory(std::string(dir) + "/bkp");
    sim::board_config().card_path = dir;
    double front_fps = 0, back_fps = 0, sync_hz = 0;
    for (auto _ : state) {
        vorn_sim_harness_run([&] {
            if (watched) {
                sim::HostAllocScope host;
                auto* frames = new sim::FramesWriter(std::string(dir) + "/frames");
                auto* recorder = new sim::GifRecorder(std::string(dir) + "/run.gif");
                std::string error;
                frames->open(error);
                recorder->open(error);
                sim::panels_watch({frames, recorder});
            }
            start("StorageSrv", storage_srv, 8192);
            start("PowerSrv", power_srv_app, 2048);
            start("BackDisplaySrv", back_display_srv, 4096);
            start("FrontDisplaySrv", front_display_srv, 4096);
            auto* front = static_cast<FrontDisplaySrv*>(vorn_record_open(RECORD_FRONT_DISPLAY));
            auto* back = static_cast<BackDisplaySrv*>(vorn_record_open(RECORD_BACK_DISPLAY));
            while (!sim::board_led_chain().lit(0))
                vorn_delay_ms(1);
            static std::vector<uint8_t> f1 = pattern(FRONT_DISPLAY_FRAME_SIZE, 1),
                                        f2 = pattern(FRONT_DISPLAY_FRAME_SIZE, 2),
                                        b1 = pattern(160 * 80, 1), b2 = pattern(160 * 80, 2);
            uint64_t t0 = sim::clock_now_ns();
            uint64_t transfers0 = sim::front_display_transfers();
            uint32_t written0 = sim::board_oled().frames_written();
            uint32_t syncs0 = sim::board_oled().sync_pulses();
            for (int ms = 0; ms < 1000; ++ms) {
                front_display_draw(front, (ms % 2 ? f1 : f2).data());
                back_display_draw(back, (ms % 2 ? b1 : b2).data());
                vorn_delay_ms(1);
            }
            double seconds = static_cast<double>(sim::clock_now_ns() - t0) / 1e9;
            front_fps = static_cast<double>(sim::front_display_transfers() - transfers0) / seconds;
            back_fps = (sim::board_oled().frames_written() - written0) / seconds;
            sync_hz = (sim::board_oled().sync_pulses() - syncs0) / seconds;
            if (watched) {
                sim::HostAllocScope host;
                sim::panels_finish();
            }
        });
    }
    std::filesystem::remove_all(dir);
    state.counters["front_frames_per_sim_s"] = front_fps;
    state.counters["back_frames_per_sim_s"] = back_fps;
    state.counters["back_sync_per_sim_s"] = sync_hz;
}
BENCHMARK(BM_PanelFrameRates)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
