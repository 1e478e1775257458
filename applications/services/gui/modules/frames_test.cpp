// Each module drawn on both displays by the running GUI, compared pixel for pixel.
#include <gtest/gtest.h>

#include "dialog.h"
#include "flex_box.h"
#include "flex_layout.h"
#include "gui_test_support.h"
#include "image.h"
#include "label.h"
#include "menu.h"
#include "overlap_fader.h"
#include "progress_bar.h"
#include "qr_code.h"
#include "submenu.h"
#include "title_card.h"
#include "var_item_list.h"
#include "widget_i.h"

using gui_test::compare_frame;
using gui_test::locked;
using gui_test::root;
using gui_test::run_with_gui;
using storage_test::CardDir;

namespace {

// The descriptor's address passed where a path is expected: the toolkit tells the kinds of source
// apart by the first byte, and the header magic is not a printable character.
const char* kIcon = reinterpret_cast<const char*>(&I_load_error_9x9);

using Build = void (*)(Widget* root, GuiDisplayId display);

// Builds an update screen, stacked in a column on the back display and laid out in a row on the
// front one, with texts and sizes cut down for the front.
void install(Widget* root, GuiDisplayId display) {
    const bool back = display == GuiDisplayIdBack;
    FlexLayout* layout = flex_layout_alloc(root, back ? FlexLayoutTypeColumn : FlexLayoutTypeRow);
    flex_layout_set_align(layout, FlexLayoutAlignCenter, FlexLayoutAlignCenter,
                          FlexLayoutAlignCenter);
    flex_layout_set_spacing(layout, 2);
    widget_set_padding(flex_layout_get_base(layout), 2, 2, 2, 2);
    Image* image = image_alloc(flex_layout_get_base(layout));
    // The result is ignored: if the path does not load, image_set_source leaves the load-error
    // icon in the image's place.
    image_set_source(image, "/ext/apps_assets/shared/images/missing.image");
    FlexBox* box = flex_box_alloc(flex_layout_get_base(layout));
    flex_box_set_flow(box, back ? FlexBoxFlowColumn : FlexBoxFlowRow);
    flex_box_set_spacing(box, 2);
    flex_box_set_align(box, FlexBoxAlignStart, FlexBoxAlignCenter);
    Label* title = label_alloc(flex_box_get_base(box));
    label_set_text(title, back ? "Installing firmware" : "Upd");
    Label* percent = label_alloc(flex_box_get_base(box));
    label_set_text_fmt(percent, "%d%%", back ? 65 : 40);
    label_set_text_color(percent, Color{0x40, 0xC0, 0xFF, 0xFF});
    ProgressBar* bar = progress_bar_alloc(flex_layout_get_base(layout));
    // The layout stretched the bar across the flow when it was created; this replaces the stretch
    // with 120 x 6 on the back and 24 x 6 on the front.
    widget_set_size(progress_bar_get_base(bar), back ? 120 : 24, 6);
    progress_bar_set_value(bar, back ? 65 : 40);
    // The fader is a child of the root and not of the layout, so the row gives it no slot and it
    // can lie over the edge of the text box.
    if (!back) {
        OverlapFader* fader = overlap_fader_alloc(root);
        widget_set_size(overlap_fader_get_base(fader), 10, 16);
        overlap_fader_align_to(fader, flex_box_get_base(box), OverlapFaderSideRight);
    }
}

// The items cover an icon with a sublabel, an icon alone and a sublabel alone, and the focus sits
// on the second one, so focused and unfocused items are both in the frame.
void menu(Widget* root, GuiDisplayId) {
    Menu* m = menu_alloc(root);
    menu_add_item(m, kIcon, "Update", "v2.1", nullptr, nullptr);
    menu_add_item(m, kIcon, "Settings", nullptr, nullptr, nullptr);
    menu_add_item(m, nullptr, "About this device", "long sub label", nullptr, nullptr);
    menu_add_item(m, kIcon, "Power off", nullptr, nullptr, nullptr);
    menu_base_set_focused_index(menu_get_menu_base(m), 1);
}

// The second label is too long for its line, which puts the shortening of text into the frame next
// to a short item and one without a value.
void submenu(Widget* root, GuiDisplayId) {
    Submenu* s = submenu_alloc(root);
    submenu_add_item(s, "Brightness", "80%", nullptr, nullptr);
    submenu_add_item(s, "A name far too long for one line", "x", nullptr, nullptr);
    submenu_add_item(s, "Reset", nullptr, nullptr, nullptr);
    menu_base_set_focused_index(submenu_get_menu_base(s), 0);
}

void var_items(Widget* root, GuiDisplayId) {
    // Static, so the array is still there when the list is drawn after this function has returned.
    static const char* const kModes[] = {"Auto", "Manual"};
    VarItemList* list = var_item_list_alloc(root);
    var_item_list_add_switch(list, "Wi-Fi", true, nullptr, nullptr);
    var_item_list_add_selector(list, "Mode", kModes, 2, 0, nullptr, nullptr);
    var_item_list_add_spin_box(list, "Level", 0, 10, 1, 10, nullptr, nullptr);
    var_item_list_add_time_box(list, "Alarm", 7 * 60 + 5, nullptr, nullptr);
    // The focus has to be on "Mode", index 1, before the key is sent, because the key acts on the
    // focused item.
    menu_base_set_focused_index(var_item_list_get_menu_base(list), 1);
    // Into the editor of the focused selector.
    InputEvent ok{InputKeyOk, InputTypeShort, 0, 0};
    widget_input(var_item_list_get_base(list), &ok);
}

void dialog(Widget* root, GuiDisplayId) {
    Dialog* d = dialog_alloc(root);
    dialog_set_icon(d, kIcon);
    dialog_set_text(d, "Install update?");
    dialog_set_sub_text(d, "Version 2.1.0 from the card");
    dialog_set_options(d, "Yes", "No");
}

void qr_code(Widget* root, GuiDisplayId display) {
    QRCode* q = qr_code_alloc(root);
    // A QR code is at least 21 modules a side, so 12 pixels cannot hold one even at a pixel a
    // module.
    qr_code_set_size(q, display == GuiDisplayIdBack ? 50 : 12);
    // The front panel is shorter than the smallest code.
    EXPECT_EQ(qr_code_set_data(q, "VASTREL-0042"), display == GuiDisplayIdBack);
    widget_set_align(qr_code_get_base(q), AlignCenter);
}

void title_card(Widget* root, GuiDisplayId) {
    TitleCard* card = title_card_alloc(root);
    title_card_set_icon(card, kIcon);
    title_card_set_text(card, "Updater");
    title_card_set_align(card, AlignCenter);
}

void scrollbar(Widget* root, GuiDisplayId display) {
    Widget* list = widget_alloc(root);
    widget_set_scrollbar_enabled(list, true);
    lv_obj_set_flex_flow(&list->obj, LV_FLEX_FLOW_COLUMN);
    for (int i = 0; i < 8; i++) {
        Label* l = label_alloc(list);
        // Numbered from 1 to 8, so the picture shows which part of the list is in view.
        label_set_text_fmt(l, "Line %d", i + 1);
    }
    InputEvent down{InputKeyDown, InputTypeShort, 0, 0};
    widget_input(list, &down);
    // The back display gets a second step down before its frame is taken.
    if (display == GuiDisplayIdBack)
        widget_input(list, &down);
}

// One tested module. The name ends up in the test's name and in the names of both frames, so it
// must be unique and made of letters, digits and underscores.
struct Frame {
    const char* name;
    Build build;
};

// Found by the test library through the argument's type; without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const Frame& f, std::ostream* os) {
    *os << f.name;
}

class Frames : public testing::TestWithParam<Frame> {};

// Builds the module on both displays in one GUI run, waits for it to come to rest, then compares
// the two frames.
TEST_P(Frames, BothDisplays) {
    CardDir card;
    run_with_gui(card, [](Gui* gui) {
        // The widgets are built inside the locked call, while the wait comes after it, so that the
        // running GUI can draw in the meantime.
        locked(gui, [&] {
            for (uint8_t id = 0; id < GuiDisplayIdMax; id++)
                GetParam().build(root(gui, GuiLayerIdMain, GuiDisplayId(id)), GuiDisplayId(id));
        });
        // Past any scroll and into the scrollbar's fade-out hold.
        gui_test::settle(600);
        const std::string name = GetParam().name;
        // An empty string means that the frames match, and any other result is printed as the
        // failure. A mismatch on the front does not stop the back from being compared.
        EXPECT_EQ(compare_frame(GuiDisplayIdFront, "front_" + name), "");
        EXPECT_EQ(compare_frame(GuiDisplayIdBack, "back_" + name), "");
    });
}

// A new module needs a builder above and an entry here, plus reference frames named after the
// entry, such as "front_menu" and "back_menu".
INSTANTIATE_TEST_SUITE_P(Modules, Frames,
                         testing::Values(Frame{"install", install}, Frame{"menu", menu},
                                         Frame{"submenu", submenu},
                                         Frame{"var_item_list", var_items}, Frame{"dialog", dialog},
                                         Frame{"qr_code", qr_code}, Frame{"title_card", title_card},
                                         Frame{"scrollbar", scrollbar}),
                         [](const testing::TestParamInfo<Frame>& info) {
                             // Gives tests readable names in place of an index, for example
                             // Modules/Frames.BothDisplays/menu.
                             return std::string(info.param.name);
                         });

}  // namespace
