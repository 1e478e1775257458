// Title card: a title beside an icon, in a row.
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TitleCard TitleCard;

TitleCard* title_card_alloc(Widget* parent);
void title_card_free(TitleCard* card);
/** An image path or descriptor; the load-error icon stands in for one that does not load. */
void title_card_set_icon(TitleCard* card, const char* icon_path);
void title_card_set_text(TitleCard* card, const char* text);
void title_card_set_align(TitleCard* card, Align align);

#ifdef __cplusplus
}
#endif
