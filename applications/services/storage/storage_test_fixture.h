#pragma once
// A card directory and a running storage service (with the power service it needs) for
// the tests of this folder.

#include <gtest/gtest.h>
#include <test_board.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <vorn/core/kernel.h>
#include <vorn/core/record.h>
#include <vorn/core/thread.h>

#include "storage.h"

extern "C" int32_t power_srv_app(void* p);
extern "C" int32_t storage_srv(void* p);

namespace storage_test {

namespace fs = std::filesystem;

/** A fresh card directory with ext/ and bkp/, removed afterwards. */
class CardDir {
public:
    CardDir() {
        char pattern[] = "/tmp/storage_test_XXXXXX";
        root_ = mkdtemp(pattern);
        fs::create_directory(root_ / "ext");
        fs::create_directory(root_ / "bkp");
    }
    ~CardDir() { fs::remove_all(root_); }
    const fs::path& root() const { return root_; }
    fs::path ext(const std::string& relative = "") const { return root_ / "ext" / relative; }
    fs::path bkp(const std::string& relative = "") const { return root_ / "bkp" / relative; }
    void put(const fs::path& path, const std::string& content) const {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    fs::path root_;
};

inline void start_service(const char* name, const char* appid, uint32_t stack,
                          VornThreadCallback entry,
                          VornThreadPriority priority = VornThreadPriorityNormal) {
    VornThread* thread = vorn_thread_alloc_service(name, stack, entry, nullptr);
    vorn_thread_set_appid(thread, appid);
    vorn_thread_set_priority(thread, priority);
    vorn_thread_start(thread);
}

/** Runs `body` on a board whose card is `card_path`, with the services started. */
inline void run_with_storage(const std::string& card_path,
                             const std::function<void(Storage*)>& body) {
    // Board settings are host data: set them before the run, outside the system heap.
    sim::board_config().card_path = card_path;
    vorn_sim_harness_run([&] {
        start_service("StorageSrv", "storage", 8192, storage_srv);
        start_service("PowerSrv", "power_srv", 2048, power_srv_app);
        Storage* storage = static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
        // Let the services finish their start-up (the power service reads its calibration
        // file), so the test sees only its own requests.
        vorn_delay_ms(20);
        body(storage);
        vorn_record_close(RECORD_STORAGE);
    });
}

/** A client thread with its own application id, running `body` at once. */
class Client {
public:
    Client(const char* appid, std::function<void()> body) : body_(std::move(body)) {
        thread_ = vorn_thread_alloc_ex(
            "Client", 4096,
            [](void* context) -> int32_t {
                static_cast<Client*>(context)->body_();
                return 0;
            },
            this);
        vorn_thread_set_appid(thread_, appid);
        vorn_thread_start(thread_);
    }
    ~Client() { join(); }
    void join() {
        if (!thread_)
            return;
        vorn_thread_join(thread_);
        vorn_thread_free(thread_);
        thread_ = nullptr;
    }
    bool finished() const { return vorn_thread_get_state(thread_) == VornThreadStateStopped; }

private:
    std::function<void()> body_;
    VornThread* thread_ = nullptr;
};

/** Runs `body` in a thread with application id `appid` and waits for it to end. */
inline void run_in_thread(const char* appid, std::function<void()> body) {
    Client(appid, std::move(body)).join();
}

}  // namespace storage_test
