// The install scene: the percentage, both progress bars and the detail line follow each
// progress event.

#include <gui/modules/flex_box.h>
#include <gui/modules/flex_layout.h>
#include <gui/modules/image.h>
#include <gui/modules/label.h>
#include <gui/modules/overlap_fader.h>
#include <gui/modules/progress_bar.h>
#include <vorn/core/check.h>

#include "../update_executor_i.h"
#include "update_executor_images.h"
#include "update_executor_scene.h"

namespace {

// The type must match the one the scene table pairs with the install entry, since the manager
// returns plain memory of that size.
UpdateExecutorInstallScene* scene_data(UpdateExecutor* executor) {
    return static_cast<UpdateExecutorInstallScene*>(
        scene_manager_get_scene_data(executor->scene_manager, UpdateExecutorSceneIdxInstall));
}

Label* text_label(Widget* parent, const char* text, const char* font) {
    Label* label = label_alloc(parent);
    label_set_text(label, text);
    label_set_font(label, font);
    return label;
}

// Stacks a title row of height 9 and a bar of height 4 with a spacing of 1, so the front content
// takes 9 + 1 + 4 = 14. The percentage label, fader and bar are kept in the scene data because
// each report updates them; the title is fixed.
void build_front(UpdateExecutor* executor, UpdateExecutorInstallScene* scene) {
    scene->front_layout = flex_layout_alloc(executor->front_container, FlexLayoutTypeColumn);
    flex_layout_set_spacing(scene->front_layout, 1);
    Widget* column = flex_layout_get_base(scene->front_layout);

    FlexLayout* row = flex_layout_alloc(column, FlexLayoutTypeRow);
    widget_set_height(flex_layout_get_base(row), 9);
    Widget* row_base = flex_layout_get_base(row);
    Label* title = text_label(row_base, "Installing update", UPDATE_EXECUTOR_FONT_SMALL);
    widget_set_size_content(label_get_base(title));
    // The title has grow 1 and the percentage 0, so the title takes the width that is left and the
    // percentage keeps the width of its text. A longer percentage, such as 100% after 37%,
    // therefore takes its room from the title.
    flex_layout_set_child_widget_grow(row, label_get_base(title), 1);
    scene->front_percent_label = text_label(row_base, "0%", UPDATE_EXECUTOR_FONT_SMALL);
    widget_set_size_content(label_get_base(scene->front_percent_label));
    flex_layout_set_child_widget_grow(row, label_get_base(scene->front_percent_label), 0);
    // Darkens the end of the long title where it runs under the percentage.
    scene->front_fader = overlap_fader_alloc(row_base);
    widget_set_width(overlap_fader_get_base(scene->front_fader), 10);
    // The fader is tied to the percentage label, so that label has to exist before this call.
    overlap_fader_align_to(scene->front_fader, label_get_base(scene->front_percent_label),
                           OverlapFaderSideLeft);

    scene->front_progress_bar = progress_bar_alloc(column);
    widget_set_height(progress_bar_get_base(scene->front_progress_bar), 4);
}

// Builds the title row, the bar and the detail line from top to bottom in a column packed towards
// its end. The percentage, the bar and the detail label go into the scene data for the event
// handler.
void build_back(UpdateExecutor* executor, UpdateExecutorInstallScene* scene) {
    scene->back_layout = flex_layout_alloc(executor->back_container, FlexLayoutTypeColumn);
    flex_layout_set_align(scene->back_layout, FlexLayoutAlignEnd, FlexLayoutAlignStart,
                          FlexLayoutAlignCenter);
    Widget* column = flex_layout_get_base(scene->back_layout);
    widget_set_padding(column, 2, 2, 0, 0);

    FlexBox* title_row = flex_box_alloc(column);
    flex_box_set_flow(title_row, FlexBoxFlowRow);
    flex_box_set_align(title_row, FlexBoxAlignStart, FlexBoxAlignEnd);
    flex_box_set_spacing(title_row, 4);
    Widget* title_base = flex_box_get_base(title_row);
    widget_set_margin(title_base, 0, 0, 0, 7);
    Image* icon = image_alloc(title_base);
    image_set_source(icon, reinterpret_cast<const char*>(&I_install_back_12x12));
    // Bottom padding of 1 lifts the icon a little against the title, as the row aligns its
    // children at their ends.
    widget_set_padding(image_get_base(icon), 0, 0, 0, 1);
    text_label(title_base, "Installing update", UPDATE_EXECUTOR_FONT_LARGE);
    scene->back_percent_label = text_label(title_base, "0%", UPDATE_EXECUTOR_FONT_LARGE);
    // At the right edge of the row's area, outside the flow.
    widget_set_ignore_layout(label_get_base(scene->back_percent_label), true);
    widget_set_align(label_get_base(scene->back_percent_label), AlignRightMid);

    scene->back_progress_bar = progress_bar_alloc(column);
    widget_set_height(progress_bar_get_base(scene->back_progress_bar), 6);
    widget_set_margin(progress_bar_get_base(scene->back_progress_bar), 0, 0, 0, 15);

    FlexBox* detail_row = flex_box_alloc(column);
    flex_box_set_flow(detail_row, FlexBoxFlowRow);
    flex_box_set_align(detail_row, FlexBoxAlignCenter, FlexBoxAlignCenter);
    flex_box_set_spacing(detail_row, 3);
    widget_set_padding(flex_box_get_base(detail_row), 0, 0, 0, 8);
    // Stays empty until the first report brings a status.
    scene->back_detail_label =
        text_label(flex_box_get_base(detail_row), "", UPDATE_EXECUTOR_FONT_MEDIUM);
    label_set_text_color(scene->back_detail_label, update_executor_grey);
}

}  // namespace

// Entry builds the widgets at 0% whatever the executor holds. When the progress listener switches
// to this scene, it sends its custom event afterwards, and that event fills in the current values.
void update_executor_install_scene_on_enter(void* context) {
    UpdateExecutor* executor = update_executor_from_context(context);
    UpdateExecutorInstallScene* scene = scene_data(executor);
    UpdateExecutorGuiLock lock(executor->gui);
    build_front(executor, scene);
    build_back(executor, scene);
}

bool update_executor_install_scene_on_event(const SceneManagerEvent* event, void* context) {
    auto* executor = static_cast<UpdateExecutor*>(context);
    // A null context is let through here, unlike in the enter and exit handlers, where it is a
    // failed check. Other events are reported as handled without touching the widgets.
    if (!executor || event->type != SceneManagerEventTypeCustom ||
        event->event != UpdateExecutorEventUpdateProgress)
        return true;
    UpdateExecutorInstallScene* scene = scene_data(executor);
    // Widened from uint8_t to match %u. The listener writes the percentage and the status before
    // it sends the event, so both belong to the same report.
    const unsigned percent = executor->update_percent;
    UpdateExecutorGuiLock lock(executor->gui);
    label_set_text_fmt(scene->front_percent_label, "%u%%", percent);
    // The bar takes the percentage as it is: 37 gives the text 37% and fills 37 hundredths of the
    // track.
    progress_bar_set_value(scene->front_progress_bar, int32_t(percent));
    label_set_text_fmt(scene->back_percent_label, "%u%%", percent);
    progress_bar_set_value(scene->back_progress_bar, int32_t(percent));
    // The status may be null, which shows as an empty line.
    label_set_text(scene->back_detail_label,
                   executor->update_status ? executor->update_status : "");
    // The percentage's width changes with its digits.
    overlap_fader_realign(scene->front_fader);
    return true;
}

void update_executor_install_scene_on_exit(void* context) {
    UpdateExecutor* executor = update_executor_from_context(context);
    UpdateExecutorInstallScene* scene = scene_data(executor);
    UpdateExecutorGuiLock lock(executor->gui);
    // The two layouts are the roots of all that the build functions made, so the rows, labels,
    // bars and fader are not freed one by one. The pointers to them are cleared while the lock is
    // still held.
    flex_layout_free(scene->back_layout);
    flex_layout_free(scene->front_layout);
    *scene = {};
}
