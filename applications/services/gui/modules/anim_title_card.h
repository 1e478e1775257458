// Animated title card: a centred row of an animated icon and a title, over a background
// animation that plays once with additive blending.
#pragma once

#include "anim_player.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AnimTitleCard AnimTitleCard;

AnimTitleCard* anim_title_card_alloc(Widget* parent);
void anim_title_card_free(AnimTitleCard* card);
Widget* anim_title_card_get_base(AnimTitleCard* card);
/** Plays `anim_path` as the icon; false (and the load-error icon) when it does not open. */
bool anim_title_card_set_icon(AnimTitleCard* card, const char* anim_path);
void anim_title_card_set_text(AnimTitleCard* card, const char* text);
/** Shows the background animation and plays it once from its start, moving the title and the
 *  icon with it; false when the background did not load. */
bool anim_title_card_play_background(AnimTitleCard* card);

#ifdef __cplusplus
}
#endif
