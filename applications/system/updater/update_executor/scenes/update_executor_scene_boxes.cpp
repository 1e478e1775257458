/*
 * Builds the shared boxes, labels and icon padding of the failure, success and reboot scenes, with
 * each widget allocated under the parent the scene passes in.
 */
#include "update_executor_scene_boxes.h"

FlexBox* update_executor_front_box(Widget* parent) {
    FlexBox* box = flex_box_alloc(parent);
    flex_box_set_flow(box, FlexBoxFlowRow);
    flex_box_set_align(box, FlexBoxAlignStart, FlexBoxAlignCenter);
    flex_box_set_spacing(box, 2);
    widget_set_align(flex_box_get_base(box), AlignLeftMid);
    return box;
}

FlexBox* update_executor_back_box(Widget* parent, int32_t spacing) {
    FlexBox* box = flex_box_alloc(parent);
    flex_box_set_flow(box, FlexBoxFlowColumn);
    flex_box_set_align(box, FlexBoxAlignCenter, FlexBoxAlignCenter);
    // Zero keeps the spacing the box was allocated with: the failure scene passes 0 and sets
    // margins on its labels, success and reboot pass 7.
    if (spacing)
        flex_box_set_spacing(box, spacing);
    widget_set_align(flex_box_get_base(box), AlignCenter);
    return box;
}

Label* update_executor_label(Widget* parent, const char* text, const char* font) {
    Label* label = label_alloc(parent);
    label_set_text(label, text);
    label_set_font(label, font);
    return label;
}

void update_executor_pad_back_icon(Widget* icon) {
    widget_set_padding(icon, 2, 3, 2, 3);
}
