// The failure scene: the error message with its stage and percent line.

#include <gui/modules/image.h>
#include <vorn/core/check.h>

#include "../update_executor_i.h"
#include "update_executor_images.h"
#include "update_executor_scene.h"
#include "update_executor_scene_boxes.h"

namespace {

// The scene manager holds the data and hands it out untyped, so this cast must name the same type
// that the scene table gives for the failure entry.
UpdateExecutorFailureScene* scene_data(UpdateExecutor* executor) {
    return static_cast<UpdateExecutorFailureScene*>(
        scene_manager_get_scene_data(executor->scene_manager, UpdateExecutorSceneIdxFailure));
}

}  // namespace

void update_executor_failure_scene_on_enter(void* context) {
    UpdateExecutor* executor = update_executor_from_context(context);
    UpdateExecutorFailureScene* scene = scene_data(executor);
    // Held until the handler returns, so both panels are built under one hold of the lock.
    UpdateExecutorGuiLock lock(executor->gui);

    scene->front_box = update_executor_front_box(executor->front_container);
    Widget* front = flex_box_get_base(scene->front_box);
    image_set_source(image_alloc(front), reinterpret_cast<const char*>(&I_error_front_8x8));
    update_executor_label(front, "Update failed", UPDATE_EXECUTOR_FONT_SMALL);

    scene->back_box = update_executor_back_box(executor->back_container, 0);
    Widget* back = flex_box_get_base(scene->back_box);
    Image* icon = image_alloc(back);
    image_set_source(icon, reinterpret_cast<const char*>(&I_error_back_11x11));
    update_executor_pad_back_icon(image_get_base(icon));
    Label* title = update_executor_label(back, "Update failed", UPDATE_EXECUTOR_FONT_LARGE);
    widget_set_margin(label_get_base(title), 0, 0, 6, 0);
    // The text is read once, on entry. The progress listener stores the status before it switches
    // scenes, so this is the message of the error that led here. A null status gives an empty
    // line.
    scene->back_detail_label = update_executor_label(
        back, executor->update_status ? executor->update_status : "", UPDATE_EXECUTOR_FONT_MEDIUM);
    label_set_text_color(scene->back_detail_label, update_executor_grey);
    widget_set_margin(label_get_base(scene->back_detail_label), 0, 0, 2, 0);
}

bool update_executor_failure_scene_on_event(const SceneManagerEvent* event, void* context) {
    (void)event;
    (void)context;
    // The report that opened this scene also arrives here as a custom event, right after entry. It
    // needs no work, and later reports leave the first error on screen.
    return true;
}

void update_executor_failure_scene_on_exit(void* context) {
    UpdateExecutor* executor = update_executor_from_context(context);
    UpdateExecutorFailureScene* scene = scene_data(executor);
    UpdateExecutorGuiLock lock(executor->gui);
    // The labels and icons were allocated under these two boxes and have no free of their own
    // here. Clearing the data afterwards drops the pointers to the freed widgets.
    flex_box_free(scene->back_box);
    flex_box_free(scene->front_box);
    *scene = {};
}
