/*
 * Plays an animation file in a widget by letting the file draw into a buffer that a child canvas
 * shows. Setting a source opens the file, gives file and canvas a common buffer and starts a
 * timer; each timer run fetches one frame, redraws the canvas and plans the next run. Layout
 * changes come in through size_changed and may replace the buffer. The file, the canvas and the
 * player share that buffer, so it must be replaced for all of them together.
 */
#include "anim_player_i.h"

#include <stdlib.h>
#include <string.h>

#include <storage/storage.h>
#include <vorn/core/check.h>
#include <vorn/core/record.h>

#include "image.h"

namespace {

constexpr size_t kBytesPerPixel = 4;
// A file that claims no frame rate shows its first frame and holds it.
constexpr uint32_t kStillPeriodMs = 1000;

AnimPlayer* checked(AnimPlayer* player) {
    vorn_check(player);
    return player;
}

// Example for a 72x16 file in a 40x50 widget: with the intermediate buffer the canvas becomes
// 40x16, otherwise it stays 72x16. Raising the size to at least 1 first keeps a negative value
// from turning into a huge size_t.
void resize_canvas(AnimPlayer* player, int32_t w, int32_t h) {
    if (!player->file)
        return;
    const AnimFileInfo info = anim_file_info(player->file);
    size_t width = LV_MIN(size_t(LV_MAX(w, 1)), size_t(info.width));
    size_t height = LV_MIN(size_t(LV_MAX(h, 1)), size_t(info.height));
    // Only the intermediate picture can be cut to a smaller canvas: without it a layout that
    // squeezes the player leaves the canvas at the frame's size, clipped by the widget.
    if (player->option != AnimPlayerOptionIntermediateInternalBuffer) {
        width = info.width;
        height = info.height;
    }
    // An unchanged size keeps the buffer and the picture in it.
    if (player->canvas_buf && width == player->canvas_w && height == player->canvas_h)
        return;
    free(player->canvas_buf);
    // Zeroed ARGB8888 is fully transparent, so nothing shows before the first frame is drawn.
    player->canvas_buf = static_cast<uint8_t*>(calloc(width * height, kBytesPerPixel));
    player->canvas_w = width;
    player->canvas_h = height;
    anim_file_set_out_buf(player->file, width, height, player->canvas_buf);
    lv_canvas_set_buffer(player->canvas, player->canvas_buf, int32_t(width), int32_t(height),
                         LV_COLOR_FORMAT_ARGB8888);
}

void frame_step(lv_timer_t* timer) {
    auto* player = static_cast<AnimPlayer*>(lv_timer_get_user_data(timer));
    if (!player->file)
        return;
    const uint32_t now = lv_tick_get();
    if (player->frames_played == 0)
        player->first_frame_tick = now;
    player->frames_played++;
    // Deadlines are counted from the first frame, so delays do not add up. With a first tick of
    // 1000 and a 33 ms period, the third run aims at 1099: at 1080 it waits 19 ms, at 1110 the
    // period becomes 0 to catch up. The signed difference also holds when the tick counter wraps.
    const uint32_t next_due =
        player->first_frame_tick + player->frames_played * player->frame_period;
    const int32_t wait = int32_t(next_due - now);
    lv_timer_set_period(player->timer, wait > 0 ? uint32_t(wait) : 0);

    const AnimFileFrameInfo frame = anim_file_frame(player->file);
    // LVGL cannot notice bytes written straight into the buffer, so the canvas has to be marked
    // for redrawing.
    lv_obj_invalidate(player->canvas);
    if ((frame.flags & AnimFileFrameFlagFinished) || anim_file_info(player->file).fps == 0)
        lv_timer_pause(player->timer);
    // Called last, so that if the callback restarts the player, the pause above does not undo it.
    if (player->frame_cb)
        player->frame_cb(player, frame, player->frame_cb_context);
}

void size_changed(lv_event_t* e) {
    auto* player = static_cast<AnimPlayer*>(lv_event_get_user_data(e));
    const int32_t w = lv_obj_get_width(&player->base.obj);
    const int32_t h = lv_obj_get_height(&player->base.obj);
    if (w > 0 && h > 0)
        resize_canvas(player, w, h);
}

void anim_player_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* player = reinterpret_cast<AnimPlayer*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    player->canvas = lv_canvas_create(obj);
    lv_obj_set_size(player->canvas, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    player->canvas_buf = nullptr;
    player->canvas_w = player->canvas_h = 0;
    player->file_path = nullptr;
    player->file = nullptr;
    player->option = AnimPlayerOptionNone;
    player->frame_cb = nullptr;
    player->frame_cb_context = nullptr;
    player->frame_period = kStillPeriodMs;
    player->first_frame_tick = 0;
    player->frames_played = 0;
    player->storage = static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
    // Paused at the end of the constructor, as there is no file to play yet; a repeat count of -1
    // means without limit.
    player->timer = lv_timer_create(frame_step, kStillPeriodMs, player);
    lv_timer_set_repeat_count(player->timer, -1);
    lv_timer_pause(player->timer);
}

// The timer goes first so that frame_step cannot run on a dying player. The file goes before the
// buffer it draws into and before the storage record it was opened with.
void anim_player_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* player = reinterpret_cast<AnimPlayer*>(obj);
    lv_timer_delete(player->timer);
    if (player->file)
        anim_file_free(player->file);
    free(player->file_path);
    free(player->canvas_buf);
    vorn_record_close(RECORD_STORAGE);
}

}  // namespace

const lv_obj_class_t anim_player_class = widget_make_class(
    &widget_class, "widget-anim-play", anim_player_constructor, anim_player_destructor, nullptr,
    nullptr, LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(AnimPlayer));

// The result is cast to AnimPlayer, so `class_p` must be anim_player_class or a class whose
// objects begin with an AnimPlayer.
AnimPlayer* anim_player_create(const lv_obj_class_t* class_p, Widget* parent) {
    vorn_check(parent);
    lv_obj_t* obj = widget_create_obj(class_p, &parent->obj);
    lv_obj_add_event_cb(obj, size_changed, LV_EVENT_SIZE_CHANGED, obj);
    return reinterpret_cast<AnimPlayer*>(obj);
}

extern "C" {

AnimPlayer* anim_player_alloc(Widget* parent) {
    return anim_player_create(&anim_player_class, parent);
}

void anim_player_free(AnimPlayer* player) {
    lv_obj_delete(&checked(player)->base.obj);
}

Widget* anim_player_get_base(AnimPlayer* player) {
    return &checked(player)->base;
}

AnimFile* anim_player_get_file(AnimPlayer* player) {
    return checked(player)->file;
}

bool anim_player_set_source(AnimPlayer* player, const char* file_path) {
    return anim_player_set_source_ex(player, file_path, AnimPlayerOptionNone);
}

bool anim_player_set_source_ex(AnimPlayer* player, const char* file_path, AnimPlayerOption option) {
    checked(player);
    vorn_check(option <= AnimPlayerOptionIntermediateInternalBuffer);
    // The same path again leaves playback untouched and reports whether it had loaded; a failed
    // path is not retried until another path or null is set.
    if (player->file_path && file_path && strcmp(player->file_path, file_path) == 0)
        return player->file != nullptr;

    free(player->file_path);
    player->file_path = nullptr;
    lv_timer_pause(player->timer);
    if (player->file) {
        anim_file_free(player->file);
        player->file = nullptr;
    }
    // Null clears the player and returns false, since no file is loaded.
    if (!file_path) {
        lv_image_set_src(player->canvas, nullptr);
        return false;
    }
    const size_t length = strlen(file_path) + 1;
    player->file_path = static_cast<char*>(malloc(length));
    memcpy(player->file_path, file_path, length);
    // The option is cast as it is, so both enums must number their values alike.
    player->file = anim_file_alloc(player->storage, file_path, AnimFileOption(option));
    // resize_canvas reads this, so it must be set before the call below.
    player->option = option;
    if (!player->file) {
        lv_image_set_src(player->canvas, &I_load_error_9x9);
        lv_obj_invalidate(player->canvas);
        return false;
    }
    const AnimFileInfo info = anim_file_info(player->file);
    // The canvas takes the new file's size: the old buffer was given to the old file.
    free(player->canvas_buf);
    // With no buffer, resize_canvas cannot take its shortcut for an equal size, and the new file
    // is sure to get one.
    player->canvas_buf = nullptr;
    resize_canvas(player, int32_t(info.width), int32_t(info.height));
    anim_file_set_section(player->file, AnimFilePlayFlagLoop, "default");
    // Whole milliseconds: 30 frames a second give 33.
    player->frame_period = info.fps ? 1000 / info.fps : kStillPeriodMs;
    anim_player_start(player);
    return true;
}

// Does not wake the timer: after a finished section has paused it, anim_player_start is needed as
// well.
bool anim_player_set_section(AnimPlayer* player, AnimFilePlayFlag flags, const char* name) {
    checked(player);
    vorn_check(name);
    return player->file && anim_file_set_section(player->file, flags, name);
}

bool anim_player_start(AnimPlayer* player) {
    if (!checked(player)->file)
        return false;
    // Starts a new time base, so time spent paused is not caught up.
    player->frames_played = 0;
    // frame_step leaves its last wait as the period; this restores the normal one, and
    // lv_timer_ready below makes the first frame due at once.
    lv_timer_set_period(player->timer, player->frame_period);
    lv_timer_resume(player->timer);
    lv_timer_ready(player->timer);
    return true;
}

bool anim_player_pause(AnimPlayer* player) {
    if (!checked(player)->file)
        return false;
    lv_timer_pause(player->timer);
    return true;
}

bool anim_player_set_offset(AnimPlayer* player, float x, float y) {
    if (!checked(player)->file)
        return false;
    anim_file_set_offset(player->file, x, y);
    return true;
}

void anim_player_set_frame_callback(AnimPlayer* player, AnimPlayerFrameCallback callback,
                                    void* context) {
    checked(player);
    // A context without a callback is refused; null for both removes the callback.
    vorn_check(callback || !context);
    player->frame_cb = callback;
    player->frame_cb_context = context;
}

}  // extern "C"
