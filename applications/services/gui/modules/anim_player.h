// Animation player: a widget that plays an animation file in a canvas, paced by a toolkit
// timer at the file's frame rate.
#pragma once

#include <anim_file/anim_file.h>

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AnimPlayer AnimPlayer;

typedef enum : uint8_t {
    AnimPlayerOptionNone = 0,
    /** Frames go through the file's own bordered picture: the canvas may be smaller than the
     *  frame and shifted by a sub-pixel offset. */
    AnimPlayerOptionIntermediateInternalBuffer = 1,
} AnimPlayerOption;

/** Called on the Gui thread after every frame. */
typedef void (*AnimPlayerFrameCallback)(AnimPlayer* player, AnimFileFrameInfo frame, void* context);

AnimPlayer* anim_player_alloc(Widget* parent);
void anim_player_free(AnimPlayer* player);
Widget* anim_player_get_base(AnimPlayer* player);
/** The open animation, or null. */
AnimFile* anim_player_get_file(AnimPlayer* player);

/** Plays `file_path` (section "default", looping) from its first frame; the same path as the
 *  current one changes nothing. Null empties the player. True when a file is open; a file that
 *  does not open shows the load-error icon. */
bool anim_player_set_source(AnimPlayer* player, const char* file_path);
bool anim_player_set_source_ex(AnimPlayer* player, const char* file_path, AnimPlayerOption option);

/** False without an open file or when the file has no section `name`. */
bool anim_player_set_section(AnimPlayer* player, AnimFilePlayFlag flags, const char* name);
/** Resumes playing at the next timer run; false without a file. */
bool anim_player_start(AnimPlayer* player);
/** False without a file. */
bool anim_player_pause(AnimPlayer* player);
/** Window offset into the frame (needs AnimPlayerOptionIntermediateInternalBuffer to show);
 *  false without a file. */
bool anim_player_set_offset(AnimPlayer* player, float x, float y);
/** A null callback clears it; a context without a callback is a failed check. */
void anim_player_set_frame_callback(AnimPlayer* player, AnimPlayerFrameCallback callback,
                                    void* context);

#ifdef __cplusplus
}
#endif
