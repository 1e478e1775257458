// An SDL2 window with both panels, side by side. SDL is driven from a host thread of its
// own (the simulated processor's threads never touch it); the simulation hands it the
// newest picture, which it shows at once, so the window follows the simulated time.

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "viewers.h"

namespace sim {

// State shared between the callers and the SDL thread, guarded by mutex once the thread runs. All
// waits use the one condition, so each change is announced with notify_all.
struct WindowView::Impl {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    // A single slot, not a queue: a newer picture replaces one the thread has not taken yet.
    Image latest;
    bool has_new = false;
    bool stop = false;
    // Start-up result.
    bool ready = false;
    // Tells success from failure once ready is set; ready alone means that the start-up attempt is
    // over.
    bool opened = false;
    std::string error;
    // Screenshot request and answer.
    bool shot_wanted = false;
    bool shot_done = false;
    bool shot_ok = false;
    Image shot;

    void run(int width, int height);
};

// Body of the SDL thread: it creates the window, reports the outcome through ready, then loops
// until stop and destroys what it made. Start-up and shutdown of SDL video both happen here, on
// the same thread.
void WindowView::Impl::run(int width, int height) {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    // Takes the mutex itself, so it must be called without it. Called before any clean-up, because
    // later SDL calls could replace the error text.
    auto fail = [this](const char* what) {
        std::lock_guard lock(mutex);
        error = std::string(what) + ": " + SDL_GetError();
        ready = true;
        changed.notify_all();
    };
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return fail("no display");
    // Without a display SDL falls back to drivers that show nothing on any screen; those
    // are taken only when asked for by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!getenv("SDL_VIDEODRIVER") && driver &&
        (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        std::lock_guard lock(mutex);
        error = "no display to open a window on (DISPLAY is not set or cannot be reached)";
        ready = true;
        changed.notify_all();
        return;
    }
    window = SDL_CreateWindow("vastrel-sim: front and back panels", SDL_WINDOWPOS_UNDEFINED,
                              SDL_WINDOWPOS_UNDEFINED, width, height, 0);
    // Each step runs only if the one before succeeded, so a null texture stands for a failure at
    // any of the three.
    renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24,
                                           SDL_TEXTUREACCESS_STREAMING, width, height)
                       : nullptr;
    if (!texture) {
        fail("cannot open the window");
        if (renderer)
            SDL_DestroyRenderer(renderer);
        if (window)
            SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return;
    }
    {
        std::lock_guard lock(mutex);
        opened = ready = true;
        changed.notify_all();
    }
    Image frame;
    bool have_frame = false;
    for (;;) {
        bool want_shot = false;
        {
            std::unique_lock lock(mutex);
            // The 15 ms limit keeps window events serviced when no picture arrives; a new picture,
            // a screenshot request or stop ends the wait sooner.
            changed.wait_for(lock, std::chrono::milliseconds(15),
                             [this] { return stop || has_new || shot_wanted; });
            if (stop)
                break;
            if (has_new) {
                // Copied under the lock and drawn after its release, so show does not wait for
                // rendering.
                frame = latest;
                has_new = false;
                have_frame = true;
            }
            want_shot = shot_wanted;
        }
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            // Closing the window only closes the view; the run goes on.
        }
        if (have_frame) {
            // The row pitch is three bytes per pixel. The picture must have the size the texture
            // was created with, which open derives from the same side_by_side layout that show
            // uses.
            SDL_UpdateTexture(texture, nullptr, frame.rgb.data(), frame.width * 3);
            SDL_RenderClear(renderer);
            SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        }
        if (want_shot) {
            Image out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
            // Read before presenting, since the contents of the render target are not dependable
            // afterwards. A picture handed over before the request is taken in the same pass or an
            // earlier one, so the screenshot includes it.
            bool ok = SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB24, out.rgb.data(),
                                           width * 3) == 0;
            std::lock_guard lock(mutex);
            shot = std::move(out);
            shot_ok = ok;
            shot_done = true;
            shot_wanted = false;
            changed.notify_all();
        }
        SDL_RenderPresent(renderer);
    }
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

WindowView::WindowView() : impl_(std::make_unique<Impl>()) {}

WindowView::~WindowView() {
    finish(0);
}

bool WindowView::open(std::string& error) {
    // Black pictures of the panels' sizes, composed just to learn the window's width and height.
    Image blank = side_by_side(render_front(std::vector<uint8_t>(72 * 16 * 3)),
                               render_back(std::vector<uint8_t>(160 * 80)));
    impl_->thread = std::thread([this, w = blank.width, h = blank.height] { impl_->run(w, h); });
    std::unique_lock lock(impl_->mutex);
    // Waits for the start-up result, so the caller gets a definite answer although the window is
    // created on another thread.
    impl_->changed.wait(lock, [this] { return impl_->ready; });
    if (!impl_->opened) {
        error = impl_->error;
        lock.unlock();
        // On failure the join makes sure SDL has been cleaned up before open returns.
        impl_->thread.join();
        return false;
    }
    return true;
}

void WindowView::show(const PanelState& state) {
    // Composed before locking, so the SDL thread is not held up meanwhile.
    Image image = side_by_side(render_front(state.front), render_back(state.back));
    std::lock_guard lock(impl_->mutex);
    impl_->latest = std::move(image);
    impl_->has_new = true;
    impl_->changed.notify_all();
}

bool WindowView::screenshot(Image& image) {
    std::unique_lock lock(impl_->mutex);
    if (!impl_->opened || impl_->stop)
        return false;
    // Cleared first, or the answer to an earlier request would end the wait at once with the old
    // picture.
    impl_->shot_done = false;
    impl_->shot_wanted = true;
    impl_->changed.notify_all();
    impl_->changed.wait(lock, [this] { return impl_->shot_done; });
    image = impl_->shot;
    return impl_->shot_ok;
}

void WindowView::finish(uint64_t) {
    {
        std::lock_guard lock(impl_->mutex);
        // Stop stays set, so later screenshots return false. The loop checks it before taking a
        // new picture, so one still waiting is not shown.
        impl_->stop = true;
        impl_->changed.notify_all();
    }
    // Not joinable when the window was never opened, failed to open or has already finished, which
    // lets the destructor call this again.
    if (impl_->thread.joinable())
        impl_->thread.join();
}

}  // namespace sim
