/*
 * Builds two LVGL themes, one for the back display and one for the front, and gives objects their
 * styles by class. Each alloc function gets a theme from theme_alloc, which loads the fonts and
 * initialises the styles, and then fills in the properties. Once the theme is set on a display,
 * LVGL calls its apply callback for new objects, and apply_table looks up the object's class and
 * adds the styles of the matching row. Objects keep pointers to those styles, so the theme must
 * outlive the objects it has styled.
 */
#include "lvgl_addons_themes.h"

#include <font_registry/font_registry.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include <vorn/core/record.h>

// The styles of both themes; each theme initialises the ones its display uses.
typedef struct {
    // Every field has to be an lv_style_t, because init_styles walks this struct as an array. A
    // new style needs no other change to be initialised.
    lv_style_t screen;
    lv_style_t normal;
    lv_style_t focused;
    lv_style_t disabled;
    // Dark on light, the back theme's mark for the focused or edited item. The front theme does
    // not use it and brightens the text instead.
    lv_style_t inverted;
    lv_style_t transparent;
    lv_style_t transparent_all;
    lv_style_t scrollbar;
    lv_style_t menu;
    lv_style_t menu_item;
    lv_style_t menu_icon;
    lv_style_t menu_icon_animated;
    lv_style_t menu_sublabel;
    lv_style_t menu_arrow;
    lv_style_t submenu;
    lv_style_t submenu_item;
    lv_style_t submenu_cursor;
    lv_style_t var_item;
    lv_style_t var_item_editor;
    lv_style_t dialog;
    lv_style_t dialog_text;
    lv_style_t dialog_text_main;
    lv_style_t dialog_text_sub;
    lv_style_t dialog_option;
    lv_style_t dialog_cursor;
    lv_style_t margin_right;
    lv_style_t title_card;
    lv_style_t title_card_label;
    lv_style_t title_card_container;
    lv_style_t qr_code_card;
    lv_style_t progress_bar;
    lv_style_t progress_bar_fill;
} my_theme_styles_t;

// LVGL sees only the base. It must stay the first member, because apply_table casts the lv_theme_t
// pointer back to the whole struct.
typedef struct {
    lv_theme_t base;
    my_theme_styles_t styles;
} my_theme_t;

namespace {

constexpr const char* kFontRegular5 = "/ext/apps_assets/shared/fonts/zarn_regular_5.font";
constexpr const char* kFontRegular7 = "/ext/apps_assets/shared/fonts/zarn_regular_7.font";
constexpr const char* kFontRegular9 = "/ext/apps_assets/shared/fonts/zarn_regular_9.font";
constexpr const char* kFontRegular14 = "/ext/apps_assets/shared/fonts/zarn_regular_14.font";
constexpr const char* kFontBold10 = "/ext/apps_assets/shared/fonts/zarn_bold_10.font";

// A state on its own is a full selector for the main part, since LV_PART_MAIN is zero.
constexpr lv_style_selector_t kFocused = LV_STATE_FOCUSED;
constexpr lv_style_selector_t kEdited = LV_STATE_EDITED;
constexpr lv_style_selector_t kDisabled = LV_STATE_DISABLED;

using Apply = void (*)(my_theme_styles_t* s, lv_obj_t* obj);

// One row of a theme's class table. The system's own classes are known by their class name
// strings, so the themes need nothing from the modules that define them.
struct ClassRow {
    // Each row sets either lvgl_class or name and leaves the other null. LVGL's own classes are
    // compared by address.
    const lv_obj_class_t* lvgl_class;
    const char* name;
    Apply apply;
};

// LVGL stores the address of the style and does not copy it, so the reference must be to a style
// inside the theme and never to a local one.
void add(lv_obj_t* obj, lv_style_t& style, lv_style_selector_t selector = 0) {
    lv_obj_add_style(obj, &style, selector);
}

// Makes a vertical scroll come to rest with a child in the middle of the list. This is a setting
// of the object and not a style property, so the rows that want it call it directly.
void snap_to_centre(lv_obj_t* obj) {
    lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
}

// Follows base_class up to the root, so a class derived from "widget" at any depth counts as one.
// A null class gives false.
bool is_widget(const lv_obj_class_t* c) {
    for (; c; c = c->base_class)
        if (c->name && strcmp(c->name, "widget") == 0)
            return true;
    return false;
}

// Compares the exact class, without looking at base classes. A class derived from one in the table
// therefore does not pick up its parent's row and needs a row of its own. A class without a name
// can match only by address.
bool matches(const ClassRow& row, const lv_obj_class_t* c) {
    if (row.lvgl_class)
        return row.lvgl_class == c;
    return c->name && strcmp(c->name, row.name) == 0;
}

template <size_t N>
void apply_table(const ClassRow (&rows)[N], lv_theme_t* theme, lv_obj_t* obj) {
    // Valid because base is the first member of my_theme_t.
    my_theme_styles_t* s = &reinterpret_cast<my_theme_t*>(theme)->styles;
    const lv_obj_class_t* c = lv_obj_get_class(obj);
    if (is_widget(c))
        add(obj, s->scrollbar, LV_PART_SCROLLBAR);
    // An object without a parent is a screen. It gets the background and stops here; otherwise a
    // screen made from the plain lv_obj class would also match the first row and take the normal
    // text style.
    if (!lv_obj_get_parent(obj)) {
        add(obj, s->screen);
        return;
    }
    // The first matching row wins. A class with no row leaves the loop without further styles, and
    // its text then takes colour and font from its parents, as LVGL inherits those.
    for (const ClassRow& row : rows) {
        if (matches(row, c)) {
            row.apply(s, obj);
            return;
        }
    }
}

// The order of the add calls matters. Between styles with the same selector, the one added later
// wins for a property both set, while a style for an active state beats one without a state
// whatever the order. In "dialog-text", normal gives AAAAAA and the 9 font, focused then replaces
// the colour with FFFFFF, and dialog_text_main replaces the font with the 7 one.
const ClassRow kBackRows[] = {
    {&lv_obj_class, nullptr, [](my_theme_styles_t* s, lv_obj_t* o) { add(o, s->normal); }},
    {&lv_bar_class, nullptr,
     [](my_theme_styles_t* s, lv_obj_t* o) {
         add(o, s->normal);
         add(o, s->focused, LV_PART_INDICATOR);
     }},
    {nullptr, "widget", [](my_theme_styles_t* s, lv_obj_t* o) { add(o, s->normal); }},
    {nullptr, "widget-label", [](my_theme_styles_t* s, lv_obj_t* o) { add(o, s->focused); }},
    {nullptr, "widget-menu", [](my_theme_styles_t* s, lv_obj_t* o) { add(o, s->menu); }},
    {nullptr, "menu-item",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         add(o, s->normal);
         add(o, s->inverted, kFocused);
         add(o, s->menu_item);
     }},
    {nullptr, "menu-icon",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         // In the focused state inverted changes only the recolour, from AAAAAA to black. The full
         // recolour opacity still comes from menu_icon, and without it neither colour would show.
         add(o, s->menu_icon);
         add(o, s->inverted, kFocused);
     }},
    {nullptr, "menu-sublabel",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         // Hidden until focused: transparent sets text and background opacity to zero, and
         // inverted sets both back to full for the focused state. The label keeps its size
         // meanwhile, so nothing moves when it appears.
         add(o, s->transparent);
         add(o, s->inverted, kFocused);
     }},
    {nullptr, "menu-arrow",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         add(o, s->menu_arrow);
         add(o, s->transparent);
         add(o, s->inverted, kFocused);
     }},
    {nullptr, "widget-submenu", [](my_theme_styles_t* s, lv_obj_t* o) { add(o, s->menu); }},
    {nullptr, "submenu-item",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         add(o, s->normal);
         add(o, s->inverted, kFocused);
         add(o, s->submenu_item);
     }},
    {nullptr, "submenu-cursor",
     [](my_theme_styles_t* s, lv_obj_t* o) { add(o, s->submenu_cursor); }},
    {nullptr, "widget-var-item-list", [](my_theme_styles_t* s, lv_obj_t* o) { add(o, s->menu); }},
    {nullptr, "var-item",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         add(o, s->normal);
         add(o, s->inverted, kFocused);
         add(o, s->var_item);
     }},
    {nullptr, "var-item-editor",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         // Keyed on the edited state, so the light box marks a value being changed and not one
         // that merely has focus. var_item_editor comes after var_item because its column gap of 2
         // has to replace the 3 set there.
         add(o, s->var_item);
         add(o, s->var_item_editor);
         add(o, s->inverted, kEdited);
     }},
    {nullptr, "var-item-cursor",
     [](my_theme_styles_t* s, lv_obj_t* o) { add(o, s->submenu_cursor); }},
    {nullptr, "var-item-arrow",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         // An enabled arrow gets no colour here and inherits it from its parent, so it can turn
         // black along with an inverted row. A disabled one is fixed at the grey of normal.
         add(o, s->normal, kDisabled);
         add(o, s->menu_arrow);
         add(o, s->menu_arrow, kDisabled);
     }},
    {nullptr, "widget-dialog", [](my_theme_styles_t* s, lv_obj_t* o) { add(o, s->dialog); }},
    {nullptr, "dialog-text",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         add(o, s->normal);
         add(o, s->focused);
         add(o, s->dialog_text_main);
     }},
    {nullptr, "dialog-text-sub",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         add(o, s->normal);
         add(o, s->dialog_text_sub);
     }},
    {nullptr, "dialog-option",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         add(o, s->normal);
         add(o, s->inverted, kFocused);
         add(o, s->submenu_item);
         add(o, s->dialog_option);
     }},
    {nullptr, "dialog-cursor",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         // submenu_cursor collapses the cursor to zero width. When focused, dialog_cursor restores
         // the content width and clears the negative margin, so the cursor takes up room only
         // while it is shown.
         add(o, s->submenu_cursor);
         add(o, s->inverted, kFocused);
         add(o, s->dialog_cursor, kFocused);
     }},
    {nullptr, "widget-progress-bar",
     [](my_theme_styles_t* s, lv_obj_t* o) { add(o, s->progress_bar); }},
    {nullptr, "widget-progress-bar-fill",
     [](my_theme_styles_t* s, lv_obj_t* o) { add(o, s->progress_bar_fill); }},
    {nullptr, "title-card-label",
     [](my_theme_styles_t* s, lv_obj_t* o) { add(o, s->title_card_label); }},
    {nullptr, "title-card-container",
     [](my_theme_styles_t* s, lv_obj_t* o) { add(o, s->title_card_container); }},
    {nullptr, "widget-qr_code", [](my_theme_styles_t* s, lv_obj_t* o) { add(o, s->qr_code_card); }},
};

// The same lookup for the front display, where focus is shown by white text and not by an inverted
// bar, and where the lists snap to the centre. The two tables do not cover the same classes: the
// animated icon and title card are only here, while the QR code, title card label and title card
// container are only in the back table. A class missing from one table gets no row styles on that
// display.
const ClassRow kFrontRows[] = {
    {&lv_obj_class, nullptr, [](my_theme_styles_t* s, lv_obj_t* o) { add(o, s->normal); }},
    {&lv_bar_class, nullptr,
     [](my_theme_styles_t* s, lv_obj_t* o) {
         add(o, s->normal);
         add(o, s->focused, LV_PART_INDICATOR);
     }},
    {nullptr, "widget", [](my_theme_styles_t* s, lv_obj_t* o) { add(o, s->normal); }},
    {nullptr, "widget-label", [](my_theme_styles_t* s, lv_obj_t* o) { add(o, s->focused); }},
    {nullptr, "widget-menu", [](my_theme_styles_t*, lv_obj_t* o) { snap_to_centre(o); }},
    {nullptr, "menu-item",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         add(o, s->normal);
         add(o, s->menu_item);
         add(o, s->focused, kFocused);
     }},
    {nullptr, "menu-icon",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         // The icon is visible only in the focused state, where the full image opacity of
         // menu_icon beats the zero from transparent. The state decides this, not the order of the
         // calls.
         add(o, s->menu_icon, kFocused);
         add(o, s->transparent);
         add(o, s->margin_right);
         add(o, s->margin_right, kFocused);
     }},
    {nullptr, "menu-icon-animated",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         // Works like the plain icon but through the opacity of the whole object, so anything
         // drawn inside it is hidden and shown too.
         add(o, s->menu_icon_animated, kFocused);
         add(o, s->transparent_all);
         add(o, s->margin_right);
         add(o, s->margin_right, kFocused);
     }},
    {nullptr, "menu-sublabel",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         add(o, s->menu_sublabel);
         add(o, s->transparent);
         add(o, s->focused, kFocused);
     }},
    {nullptr, "menu-arrow",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         add(o, s->menu_arrow);
         add(o, s->transparent);
         add(o, s->focused, kFocused);
     }},
    {nullptr, "widget-submenu",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         snap_to_centre(o);
         add(o, s->normal);
         add(o, s->submenu);
     }},
    {nullptr, "submenu-item",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         // There is no normal style here, so an unfocused item takes its text colour and font from
         // its parents. The list gets normal in the row above for that purpose to work.
         add(o, s->submenu_item);
         add(o, s->focused, kFocused);
     }},
    {nullptr, "submenu-cursor",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         // Invisible until focused, but still as wide as its text. Unlike the back theme's
         // collapsed cursor, it keeps its place, so the item's label does not shift.
         add(o, s->transparent);
         add(o, s->focused, kFocused);
         add(o, s->submenu_cursor);
     }},
    {nullptr, "widget-var-item-list",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         snap_to_centre(o);
         add(o, s->normal);
     }},
    {nullptr, "var-item",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         add(o, s->var_item);
         add(o, s->normal);
         add(o, s->focused, kFocused);
     }},
    {nullptr, "var-item-editor",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         add(o, s->normal);
         add(o, s->focused, kEdited);
         add(o, s->var_item_editor);
     }},
    {nullptr, "var-item-cursor",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         // Hidden at rest, white when focused, grey when edited. With both states set, LVGL ranks
         // edited above focused, so the cursor dims while the value is being changed.
         add(o, s->transparent);
         add(o, s->normal, kEdited);
         add(o, s->focused, kFocused);
         add(o, s->submenu_cursor);
     }},
    {nullptr, "var-item-arrow",
     [](my_theme_styles_t* s, lv_obj_t* o) { add(o, s->normal, kDisabled); }},
    {nullptr, "widget-dialog",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         add(o, s->normal);
         add(o, s->dialog);
     }},
    {nullptr, "dialog-text",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         // White in every state. The focused style carries no font, so the text uses the one
         // inherited from the dialog, which has normal.
         add(o, s->focused);
         add(o, s->dialog_text);
     }},
    {nullptr, "dialog-text-sub",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         add(o, s->normal);
         add(o, s->dialog_text);
     }},
    {nullptr, "dialog-option",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         add(o, s->normal);
         add(o, s->focused, kFocused);
     }},
    {nullptr, "dialog-cursor",
     [](my_theme_styles_t* s, lv_obj_t* o) {
         add(o, s->transparent);
         add(o, s->focused, kFocused);
         add(o, s->submenu_cursor);
     }},
    {nullptr, "widget-progress-bar",
     [](my_theme_styles_t* s, lv_obj_t* o) { add(o, s->progress_bar); }},
    {nullptr, "widget-progress-bar-fill",
     [](my_theme_styles_t* s, lv_obj_t* o) { add(o, s->progress_bar_fill); }},
    {nullptr, "widget-anim-title-card",
     [](my_theme_styles_t* s, lv_obj_t* o) { add(o, s->title_card); }},
};

// LVGL's callback passes only the theme and the object, so each theme has a small function that
// supplies its own table.
void apply_back(lv_theme_t* theme, lv_obj_t* obj) {
    apply_table(kBackRows, theme, obj);
}

void apply_front(lv_theme_t* theme, lv_obj_t* obj) {
    apply_table(kFrontRows, theme, obj);
}

// Initialises every style, including those a theme never fills in. An initialised but empty style
// can be added to an object and changes nothing.
void init_styles(my_theme_styles_t* s) {
    lv_style_t* all = reinterpret_cast<lv_style_t*>(s);
    for (size_t i = 0; i < sizeof(*s) / sizeof(lv_style_t); i++)
        lv_style_init(&all[i]);
}

// Sets opacity together with colour, so that a style made here can also undo the zero text opacity
// of transparent. That is how hidden arrows, cursors and sublabels reappear on focus.
void set_text(lv_style_t* style, lv_opa_t opa, uint32_t color) {
    lv_style_set_text_opa(style, opa);
    lv_style_set_text_color(style, lv_color_hex(color));
}

// The opacity is needed as well as the colour, because LVGL's default background is fully
// transparent and a colour alone would not show.
void set_bg(lv_style_t* style, lv_opa_t opa, uint32_t color) {
    lv_style_set_bg_opa(style, opa);
    lv_style_set_bg_color(style, lv_color_hex(color));
}

// These paddings are repeated with a minus sign as the margins of var_item_editor in the back
// theme, so the two places must change together.
void set_item_padding(lv_style_t* style) {
    lv_style_set_pad_hor(style, 3);
    lv_style_set_pad_top(style, 2);
    lv_style_set_pad_bottom(style, 1);
    lv_style_set_radius(style, 4);
}

// Does the work both themes share. The registry is handed back through the last parameter so that
// a caller can load fonts beyond the three that lv_theme_t has room for.
my_theme_t* theme_alloc(lv_display_t* display, lv_theme_apply_cb_t apply, const char* small,
                        const char* normal, const char* large, FontRegistry** registry) {
    // Zeroed memory leaves the theme's parent null, so LVGL applies no other theme before this
    // one.
    auto* theme = static_cast<my_theme_t*>(calloc(1, sizeof(my_theme_t)));
    *registry = static_cast<FontRegistry*>(vorn_record_open(RECORD_FONT_REGISTRY));
    theme->base.disp = display;
    theme->base.font_small = font_registry_load_font(*registry, small);
    theme->base.font_normal = font_registry_load_font(*registry, normal);
    theme->base.font_large = font_registry_load_font(*registry, large);
    lv_theme_set_apply_cb(&theme->base, apply);
    // Has to come before the callers set any property, since initialising a style afterwards would
    // discard what it holds.
    init_styles(&theme->styles);
    return theme;
}

}  // namespace

// Fills in the back theme, using greys, white and black. The theme is returned but not set on the
// display, which is left to the caller.
extern "C" lv_theme_t* lv_theme_back_alloc(lv_display_t* display) {
    FontRegistry* registry;
    my_theme_t* theme =
        theme_alloc(display, apply_back, kFontRegular5, kFontRegular9, kFontBold10, &registry);
    my_theme_styles_t* s = &theme->styles;
    const lv_font_t* font_normal = theme->base.font_normal;

    set_bg(&s->screen, LV_OPA_COVER, 0x000000);
    set_text(&s->normal, LV_OPA_COVER, 0xAAAAAA);
    // Of the basic text styles only normal names a font. An object given focused alone, such as
    // "widget-label", inherits its font.
    lv_style_set_text_font(&s->normal, font_normal);
    set_text(&s->focused, LV_OPA_COVER, 0xFFFFFF);
    set_text(&s->disabled, LV_OPA_COVER, 0x444444);
    set_bg(&s->inverted, LV_OPA_COVER, 0xFFFFFF);
    set_text(&s->inverted, LV_OPA_COVER, 0x000000);
    lv_style_set_image_recolor(&s->inverted, lv_color_black());
    lv_style_set_bg_opa(&s->transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&s->transparent, LV_OPA_TRANSP);

    lv_style_set_width(&s->scrollbar, 1);
    lv_style_set_pad_right(&s->scrollbar, 1);
    lv_style_set_length(&s->scrollbar, 5);
    set_bg(&s->scrollbar, LV_OPA_COVER, 0xFFFFFF);
    lv_style_set_outline_opa(&s->scrollbar, LV_OPA_COVER);
    lv_style_set_outline_color(&s->scrollbar, lv_color_hex(0x444444));

    // The scrollbar takes 1 pixel plus 1 of padding at the right edge. With 6 pixels of padding on
    // that side, the rows end well clear of it.
    lv_style_set_pad_left(&s->menu, 2);
    lv_style_set_pad_top(&s->menu, 2);
    lv_style_set_pad_right(&s->menu, 6);
    lv_style_set_pad_row(&s->menu, 2);
    set_item_padding(&s->menu_item);
    lv_style_set_flex_cross_place(&s->menu_item, LV_FLEX_ALIGN_CENTER);
    lv_style_set_margin_right(&s->menu_icon, 6);
    lv_style_set_image_recolor(&s->menu_icon, lv_color_hex(0xAAAAAA));
    // LVGL's default recolour opacity is zero, so the recolour set above needs this line to have
    // an effect.
    lv_style_set_image_recolor_opa(&s->menu_icon, LV_OPA_COVER);
    lv_style_set_pad_left(&s->menu_arrow, 1);
    lv_style_set_text_font(&s->menu_arrow, font_normal);
    for (lv_style_t* item : {&s->submenu_item, &s->var_item}) {
        set_item_padding(item);
        lv_style_set_pad_column(item, 3);
    }
    // Makes the cursor take no space at all: its width is 0, and the margin of -3 cancels the
    // column gap of 3 that the loop above gives the items.
    lv_style_set_width(&s->submenu_cursor, 0);
    lv_style_set_margin_right(&s->submenu_cursor, -3);
    lv_style_set_pad_column(&s->var_item_editor, 2);
    // The margins are the negatives of the item padding: 3 at the sides, 2 above and 1 below. They
    // stretch the editor over the padding of the row around it, so its inverted box reaches the
    // row's edges. The editor has the same padding itself through var_item, so its text stays
    // where it was: -3 + 3 = 0.
    lv_style_set_margin_left(&s->var_item_editor, -3);
    lv_style_set_margin_right(&s->var_item_editor, -3);
    lv_style_set_margin_top(&s->var_item_editor, -2);
    lv_style_set_margin_bottom(&s->var_item_editor, -1);

    lv_style_set_layout(&s->dialog, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&s->dialog, LV_FLEX_FLOW_COLUMN);
    lv_style_set_flex_main_place(&s->dialog, LV_FLEX_ALIGN_START);
    lv_style_set_flex_cross_place(&s->dialog, LV_FLEX_ALIGN_START);
    lv_style_set_flex_track_place(&s->dialog, LV_FLEX_ALIGN_START);
    lv_style_set_pad_left(&s->dialog, 2);
    lv_style_set_pad_top(&s->dialog, 2);
    lv_style_set_pad_right(&s->dialog, 2);
    lv_style_set_pad_row(&s->dialog, 2);
    // This size is not among the theme's three base fonts, so it is loaded separately.
    const lv_font_t* dialog_font = font_registry_load_font(registry, kFontRegular7);
    // The main text grows into the height left over in the dialog's column, which pushes what
    // follows it towards the bottom. The secondary text has a grow of 0 and keeps its own height.
    lv_style_set_flex_grow(&s->dialog_text_main, 1);
    lv_style_set_text_font(&s->dialog_text_main, dialog_font);
    lv_style_set_margin_bottom(&s->dialog_text_main, 2);
    lv_style_set_flex_grow(&s->dialog_text_sub, 0);
    lv_style_set_max_width(&s->dialog_text_sub, LV_PCT(60));
    lv_style_set_text_font(&s->dialog_text_sub, dialog_font);
    // Full width, so the inverted bar of a focused option spans the dialog and not just its text.
    lv_style_set_width(&s->dialog_option, LV_PCT(100));
    lv_style_set_width(&s->dialog_cursor, LV_SIZE_CONTENT);
    lv_style_set_margin_right(&s->dialog_cursor, 0);
    lv_style_set_pad_left(&s->dialog_cursor, 3);

    lv_style_set_text_color(&s->title_card_label, lv_color_white());
    lv_style_set_text_font(&s->title_card_label, font_registry_load_font(registry, kFontRegular14));
    lv_style_set_layout(&s->title_card_container, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&s->title_card_container, LV_FLEX_FLOW_ROW);
    lv_style_set_flex_cross_place(&s->title_card_container, LV_FLEX_ALIGN_CENTER);
    lv_style_set_pad_column(&s->title_card_container, 6);
    // The white padding puts a light border of 4 pixels around the code, which would otherwise
    // meet the black screen directly.
    lv_style_set_radius(&s->qr_code_card, 4);
    lv_style_set_pad_all(&s->qr_code_card, 4);
    set_bg(&s->qr_code_card, LV_OPA_COVER, 0xFFFFFF);

    // LVGL's default white background at 20 % shows as dark grey.
    lv_style_set_bg_opa(&s->progress_bar, LV_OPA_20);
    lv_style_set_radius(&s->progress_bar, 3);
    set_bg(&s->progress_bar_fill, LV_OPA_COVER, 0xFFFFFF);
    lv_style_set_radius(&s->progress_bar_fill, 3);
    return &theme->base;
}

// Fills in the front theme. The small and normal fonts are the same size here, and the large one
// is the 7 font used for the title card.
extern "C" lv_theme_t* lv_theme_front_alloc(lv_display_t* display) {
    FontRegistry* registry;
    my_theme_t* theme =
        theme_alloc(display, apply_front, kFontRegular5, kFontRegular5, kFontRegular7, &registry);
    my_theme_styles_t* s = &theme->styles;
    const lv_font_t* font_normal = theme->base.font_normal;

    set_bg(&s->screen, LV_OPA_COVER, 0x000000);
    set_text(&s->normal, LV_OPA_COVER, 0x666666);
    lv_style_set_text_font(&s->normal, font_normal);
    set_text(&s->focused, LV_OPA_COVER, 0xFFFFFF);
    lv_style_set_text_opa(&s->disabled, LV_OPA_50);
    lv_style_set_image_opa(&s->disabled, LV_OPA_50);
    lv_style_set_bg_opa(&s->transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&s->transparent, LV_OPA_TRANSP);
    // The front theme hides menu icons with this style, so images must vanish along with text and
    // background. The back theme never applies it to an icon and does not set this.
    lv_style_set_image_opa(&s->transparent, LV_OPA_TRANSP);
    lv_style_set_opa(&s->transparent_all, LV_OPA_TRANSP);

    lv_style_set_width(&s->scrollbar, 1);
    lv_style_set_length(&s->scrollbar, 3);
    set_bg(&s->scrollbar, LV_OPA_COVER, 0xFFFFFF);
    lv_style_set_outline_opa(&s->scrollbar, LV_OPA_20);
    lv_style_set_outline_color(&s->scrollbar, lv_color_white());

    // Negative top margins pull neighbouring rows closer together. submenu_item and var_item below
    // do the same with -2.
    lv_style_set_margin_top(&s->menu_item, -1);
    lv_style_set_image_opa(&s->menu_icon, LV_OPA_COVER);
    lv_style_set_opa(&s->menu_icon_animated, LV_OPA_COVER);
    // Caps the sublabel at 26 pixels, so a long one cannot take the whole row from the item's
    // label.
    lv_style_set_max_width(&s->menu_sublabel, 26);
    for (lv_style_t* style : {&s->menu_arrow, &s->submenu_cursor}) {
        lv_style_set_pad_hor(style, 1);
        lv_style_set_text_font(style, font_normal);
    }
    lv_style_set_pad_row(&s->submenu, 1);
    lv_style_set_pad_right(&s->submenu, 2);
    lv_style_set_margin_top(&s->submenu_item, -2);

    // Places the dialog's children side by side with the free space between them, where the back
    // theme stacks them in a column.
    lv_style_set_layout(&s->dialog, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&s->dialog, LV_FLEX_FLOW_ROW);
    lv_style_set_flex_main_place(&s->dialog, LV_FLEX_ALIGN_SPACE_BETWEEN);
    lv_style_set_flex_cross_place(&s->dialog, LV_FLEX_ALIGN_CENTER);
    lv_style_set_flex_track_place(&s->dialog, LV_FLEX_ALIGN_CENTER);
    lv_style_set_pad_ver(&s->dialog_text, 0);
    // Full width and at most full height keep the text within the space its parent gives it, and
    // the line spacing of -2 fits more lines into that.
    lv_style_set_width(&s->dialog_text, LV_PCT(100));
    lv_style_set_text_line_space(&s->dialog_text, -2);
    lv_style_set_max_height(&s->dialog_text, LV_PCT(100));
    lv_style_set_margin_top(&s->var_item, -2);
    lv_style_set_text_line_space(&s->var_item, -2);
    lv_style_set_pad_column(&s->var_item_editor, 1);
    lv_style_set_pad_bottom(&s->var_item_editor, 1);
    lv_style_set_pad_right(&s->var_item_editor, 1);
    lv_style_set_margin_right(&s->margin_right, 2);
    lv_style_set_pad_column(&s->title_card, 2);
    lv_style_set_text_font(&s->title_card, theme->base.font_large);

    // The same shade as the back theme's track: 33 hex is 51, which is 20 % of 255, as white at 20
    // % gives over black. Here it is opaque and does not depend on what lies behind it.
    set_bg(&s->progress_bar, LV_OPA_COVER, 0x333333);
    set_bg(&s->progress_bar_fill, LV_OPA_COVER, 0x104224);
    // The background colour above is the left end of a horizontal gradient and this is the right
    // end, so the fill goes from dark to bright green. Without the direction set below, LVGL would
    // draw the first colour only.
    lv_style_set_bg_grad_color(&s->progress_bar_fill, lv_color_hex(0x16A34A));
    lv_style_set_bg_grad_dir(&s->progress_bar_fill, LV_GRAD_DIR_HOR);
    return &theme->base;
}
