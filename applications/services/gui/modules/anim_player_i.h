#pragma once
// The animation player's instance and class, for modules that derive from it.

#include <storage/storage.h>

#include "anim_player.h"
#include "widget_i.h"

struct AnimPlayer {
    Widget base;
    lv_obj_t* canvas;
    uint8_t* canvas_buf;
    size_t canvas_w;
    size_t canvas_h;
    lv_timer_t* timer;
    char* file_path;
    Storage* storage;
    AnimFile* file;
    AnimPlayerOption option;  // what the open file was opened with
    AnimPlayerFrameCallback frame_cb;
    void* frame_cb_context;
    // Frames are due at fixed times from the first one, so the toolkit's tick granularity
    // does not add up into a slower rate.
    uint32_t frame_period;
    uint32_t first_frame_tick;
    uint32_t frames_played;
};

extern const lv_obj_class_t anim_player_class;

/** A player of `class_p` (the player's class or one derived from it) under `parent`. */
AnimPlayer* anim_player_create(const lv_obj_class_t* class_p, Widget* parent);
