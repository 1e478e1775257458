/*
 * Builds a card from two animation players and a label: a hidden background and, above it, a
 * centred row with the icon and the title. Playing the background selects its section without
 * looping, shows it and starts it; from then on its frame callback drives the card, shifting the
 * row by a table value per frame. When the animation reports its end, the same callback hides the
 * background and returns the row to its resting place.
 */
#include "anim_title_card.h"

#include <vorn/core/check.h>

#include "widget_i.h"

// The base has to stay first, because the constructor and the alloc function cast the toolkit
// object straight to this type. The other members point to objects inside the card's own tree.
struct AnimTitleCard {
    Widget base;
    AnimPlayer* background_anim;
    AnimPlayer* icon_anim;
    lv_obj_t* title_label;
    Widget* row;
};

namespace {

constexpr const char* kBackgroundPath =
    "/ext/apps_assets/shared/animations/wave_invitation_72x16.anim";

// Vertical offset of the title and the icon for each of the background's first frames.
constexpr int8_t card_offset_animation[] = {
    0, 0, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1,  //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
    1, 1, 1, 1, 1, 1,
};

const lv_obj_class_t label_class =
    widget_make_class(&lv_label_class, "anim-title-card-label", nullptr, nullptr, nullptr, nullptr,
                      LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(lv_label_t));

void offset_row(AnimTitleCard* card, int32_t y) {
    lv_obj_set_y(&card->row->obj, y);
}

// Runs after each background frame, with the card as context. The finishing call returns early, so
// its index is never looked up in the table.
void background_frame(AnimPlayer* player, AnimFileFrameInfo frame, void* context) {
    auto* card = static_cast<AnimTitleCard*>(context);
    if (frame.flags & AnimFileFrameFlagFinished) {
        widget_set_visible(anim_player_get_base(player), false);
        anim_player_pause(player);
        offset_row(card, 0);
        return;
    }
    // Entries are one byte each, so sizeof is also their count, 30. Index 6 gives 2, while index
    // 30 or above gives 0, which lets a longer animation finish with the row at rest.
    const bool in_table = frame.index < sizeof(card_offset_animation);
    offset_row(card, in_table ? card_offset_animation[frame.index] : 0);
}

void anim_title_card_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* card = reinterpret_cast<AnimTitleCard*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);

    // Outside the layout and hidden until played; it adds light to what lies under it.
    card->background_anim = anim_player_alloc(&card->base);
    // Created before the row, so it is the card's first child and LVGL draws it beneath the icon
    // and the title.
    Widget* background = anim_player_get_base(card->background_anim);
    widget_set_ignore_layout(background, true);
    widget_set_align(background, AlignCenter);
    widget_set_blend_mode(background, WidgetBlendModeAdditive);
    widget_set_visible(background, false);
    // A newly set source starts looping at once, so it is paused until
    // anim_title_card_play_background asks for it. If the file does not open, the card is still
    // built.
    if (anim_player_set_source(card->background_anim, kBackgroundPath))
        anim_player_pause(card->background_anim);
    anim_player_set_frame_callback(card->background_anim, background_frame, card);

    card->row = widget_alloc(&card->base);
    lv_obj_t* row = &card->row->obj;
    lv_obj_remove_flag(row, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_size(row, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_align(row, LV_ALIGN_CENTER);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_flex_cross_place(row, LV_FLEX_ALIGN_CENTER, LV_PART_MAIN);
    card->icon_anim = anim_player_alloc(card->row);
    card->title_label = widget_create_obj(&label_class, row);
    lv_obj_set_style_text_color(card->title_label, lv_color_white(), LV_PART_MAIN);
    // A new LVGL label carries default text, which would show until a title is set.
    lv_label_set_text(card->title_label, "");
}

const lv_obj_class_t anim_title_card_class =
    widget_make_class(&widget_class, "widget-anim-title-card", anim_title_card_constructor, nullptr,
                      nullptr, nullptr, LV_PCT(100), LV_PCT(100), sizeof(AnimTitleCard));

AnimTitleCard* checked(AnimTitleCard* card) {
    vorn_check(card);
    return card;
}

}  // namespace

extern "C" {

AnimTitleCard* anim_title_card_alloc(Widget* parent) {
    vorn_check(parent);
    return reinterpret_cast<AnimTitleCard*>(
        widget_create_obj(&anim_title_card_class, &parent->obj));
}

void anim_title_card_free(AnimTitleCard* card) {
    // Deleting the object deletes its children with it, so both players, the row and the label
    // need no separate release.
    lv_obj_delete(&checked(card)->base.obj);
}

Widget* anim_title_card_get_base(AnimTitleCard* card) {
    return &checked(card)->base;
}

bool anim_title_card_set_icon(AnimTitleCard* card, const char* anim_path) {
    checked(card);
    vorn_check(anim_path);
    return anim_player_set_source(card->icon_anim, anim_path);
}

void anim_title_card_set_text(AnimTitleCard* card, const char* text) {
    checked(card);
    vorn_check(text);
    lv_label_set_text(card->title_label, text);
}

bool anim_title_card_play_background(AnimTitleCard* card) {
    checked(card);
    // Rewinds to the first frame and drops the looping set up with the source. It fails when no
    // file is open, and returning here keeps the background hidden in that case.
    if (!anim_player_set_section(card->background_anim, AnimFilePlayFlagNone, "default"))
        return false;
    widget_set_visible(anim_player_get_base(card->background_anim), true);
    return anim_player_start(card->background_anim);
}

}  // extern "C"
