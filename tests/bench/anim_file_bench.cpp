// Time per frame of the updater's two spinner animations, played with looping as the
// animation player plays them: the frame record read through the storage client and the
// storage service on the simulated board, decoded and drawn into the caller's buffer.
// Host time; not part of the test run.

#include <benchmark/benchmark.h>

#include <vector>

#include <anim_file.h>
#include <storage/storage_test_fixture.h>
#include <test_board.h>

namespace {

void play(benchmark::State& state, const char* name) {
    storage_test::CardDir card;
    const std::string path = std::string(CARD_ASSETS_DIR) + "/apps_assets/shared/animations/" + name;
    std::ifstream in(path, std::ios::binary);
    card.put(card.ext(name), std::string(std::istreambuf_iterator<char>(in), {}));
    uint64_t frames = 0, errors = 0;
    storage_test::run_with_storage(card.root(), [&](Storage* storage) {
        AnimFile* anim = anim_file_alloc(storage, ("/ext/" + std::string(name)).c_str(),
                                         AnimFileOptionNone);
        if (!anim) {
            state.SkipWithError("the animation does not open");
            return;
        }
        const AnimFileInfo info = anim_file_info(anim);
        std::vector<uint32_t>* out;
        {
            sim::HostAllocScope host;
            out = new std::vector<uint32_t>(info.width * info.height);
        }
        anim_file_set_out_buf(anim, info.width, info.height, out->data());
        anim_file_set_section(anim, AnimFilePlayFlagLoop, "default");
        for (auto _ : state) {
            const AnimFileFrameInfo f = anim_file_frame(anim);
            errors += f.flags & AnimFileFrameFlagError;
            frames++;
            benchmark::DoNotOptimize(out->data());
        }
        anim_file_free(anim);
        sim::HostAllocScope host;
        delete out;
    });
    if (errors)
        state.SkipWithError("frames reported errors");
    state.SetItemsProcessed(int64_t(frames));
    state.SetLabel("one frame per iteration");
}

void BM_SpinnerFront8x8(benchmark::State& state) {
    play(state, "spinner_front_8x8.anim");
}
BENCHMARK(BM_SpinnerFront8x8);

void BM_SpinnerBack16x16(benchmark::State& state) {
    play(state, "spinner_back_16x16.anim");
}
BENCHMARK(BM_SpinnerBack16x16);

// The storage requests alone that a frame makes when frames follow one another (its header,
// then mask and pixels together), over records of the back spinner's mean size: what a frame
// costs beyond decoding and drawing.
void BM_StorageRequestsOfAFrame(benchmark::State& state) {
    storage_test::CardDir card;
    card.put(card.ext("records"), std::string(4096, 'x'));
    storage_test::run_with_storage(card.root(), [&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/records", FSAM_READ, FSOM_OPEN_EXISTING);
        uint8_t buffer[512];
        uint32_t offset = 4096;
        for (auto _ : state) {
            if (offset + 81 > 4096) {
                storage_file_seek(file, 0, true);
                offset = 0;
            }
            storage_file_read(file, buffer, 5);
            storage_file_read(file, buffer, 76);
            offset += 81;
        }
        storage_file_close(file);
        storage_file_free(file);
    });
    state.SetLabel("two requests per iteration");
}
BENCHMARK(BM_StorageRequestsOfAFrame);

}  // namespace

BENCHMARK_MAIN();
