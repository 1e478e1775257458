/*
 * Shows an icon and a title side by side in a box that shrinks to its content. The constructor
 * creates both children up front, with the icon hidden, so the setters can be called in any order
 * and only change what is already there. Deleting the card deletes the children with it.
 */
#include "title_card.h"

#include <vorn/core/check.h>

#include "image.h"
#include "widget_i.h"

// The card is a plain toolkit object (not a widget): it takes no key input.
struct TitleCard {
    // Has to stay first, since the card and its LVGL object are cast to one another.
    lv_obj_t obj;
    lv_obj_t* icon;
    lv_obj_t* label;
};

namespace {

const lv_obj_class_t label_class =
    widget_make_class(&lv_label_class, "title-card-label", nullptr, nullptr, nullptr, nullptr,
                      LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(lv_label_t));

void title_card_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* card = reinterpret_cast<TitleCard*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    // The back theme lays the card out; elsewhere it is a centred row all the same.
    if (lv_obj_get_style_layout(obj, LV_PART_MAIN) != LV_LAYOUT_FLEX) {
        // Local styles win over the theme's in LVGL, so they are set only where the theme gave no
        // flex layout.
        lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
        lv_obj_set_style_flex_cross_place(obj, LV_FLEX_ALIGN_CENTER, LV_PART_MAIN);
    }
    card->icon = lv_image_create(obj);
    // A hidden child takes no room in a flex row, so a card without an icon shows just its title.
    lv_obj_add_flag(card->icon, LV_OBJ_FLAG_HIDDEN);
    card->label = widget_create_obj(&label_class, obj);
    lv_label_set_text(card->label, "");
}

const lv_obj_class_t title_card_class =
    widget_make_class(&lv_obj_class, "title-card-container", title_card_constructor, nullptr,
                      nullptr, nullptr, LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(TitleCard));

TitleCard* checked(TitleCard* card) {
    vorn_check(card);
    return card;
}

}  // namespace

extern "C" {

TitleCard* title_card_alloc(Widget* parent) {
    vorn_check(parent);
    return reinterpret_cast<TitleCard*>(widget_create_obj(&title_card_class, &parent->obj));
}

void title_card_free(TitleCard* card) {
    lv_obj_delete(&checked(card)->obj);
}

void title_card_set_icon(TitleCard* card, const char* icon_path) {
    checked(card);
    vorn_check(icon_path);
    lv_image_set_src(card->icon, icon_path);
    // lv_image_set_src returns nothing, so the source is read back to learn whether it was
    // accepted.
    if (!lv_image_get_src(card->icon))
        lv_image_set_src(card->icon, &I_load_error_9x9);
    lv_obj_remove_flag(card->icon, LV_OBJ_FLAG_HIDDEN);
}

// LVGL copies the text into the label, so the caller need not keep it.
void title_card_set_text(TitleCard* card, const char* text) {
    checked(card);
    vorn_check(text);
    lv_label_set_text(card->label, text);
}

void title_card_set_align(TitleCard* card, Align align) {
    checked(card);
    // The cast goes by number, so the Align values have to match those of lv_align_t up to
    // AlignCenter.
    vorn_check(align <= AlignCenter);
    lv_obj_set_align(&card->obj, lv_align_t(align));
}

}  // extern "C"
