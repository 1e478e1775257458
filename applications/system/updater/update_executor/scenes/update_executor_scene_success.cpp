// The success scene: "Update completed" with the checkmarks from the card.

#include <gui/modules/image.h>
#include <vorn/core/check.h>

#include "../update_executor_i.h"
#include "update_executor_scene.h"
#include "update_executor_scene_boxes.h"

namespace {

// The type must agree with the success entry of the scene table, which sets the size of this
// memory.
UpdateExecutorSuccessScene* scene_data(UpdateExecutor* executor) {
    return static_cast<UpdateExecutorSuccessScene*>(
        scene_manager_get_scene_data(executor->scene_manager, UpdateExecutorSceneIdxSuccess));
}

}  // namespace

void update_executor_success_scene_on_enter(void* context) {
    UpdateExecutor* executor = update_executor_from_context(context);
    UpdateExecutorSuccessScene* scene = scene_data(executor);
    // Covers the building of both panels and is released when the handler returns.
    UpdateExecutorGuiLock lock(executor->gui);

    // A checkmark missing from the card shows the load-error icon in its place.
    scene->front_box = update_executor_front_box(executor->front_container);
    Widget* front = flex_box_get_base(scene->front_box);
    // The image needs no field in the scene data: its source is set once, and it belongs to the
    // front box.
    image_set_source(image_alloc(front), UPDATE_EXECUTOR_CHECKMARK_FRONT);
    update_executor_label(front, "Update completed", UPDATE_EXECUTOR_FONT_SMALL);

    scene->back_box = update_executor_back_box(executor->back_container, 7);
    Widget* back = flex_box_get_base(scene->back_box);
    Image* icon = image_alloc(back);
    image_set_source(icon, UPDATE_EXECUTOR_CHECKMARK_BACK);
    // The padding goes on the icon itself, so it adds to the spacing of 7 between icon and title.
    update_executor_pad_back_icon(image_get_base(icon));
    update_executor_label(back, "Update completed", UPDATE_EXECUTOR_FONT_LARGE);
}

bool update_executor_success_scene_on_event(const SceneManagerEvent* event, void* context) {
    (void)event;
    (void)context;
    // Completion brings no progress event to this scene; the listener holds it for a fixed time
    // and then replaces it with the reboot scene.
    return true;
}

void update_executor_success_scene_on_exit(void* context) {
    UpdateExecutor* executor = update_executor_from_context(context);
    UpdateExecutorSuccessScene* scene = scene_data(executor);
    UpdateExecutorGuiLock lock(executor->gui);
    // The icons and labels sit under these two boxes, so no other widget is freed here. Clearing
    // the data drops both pointers.
    flex_box_free(scene->back_box);
    flex_box_free(scene->front_box);
    *scene = {};
}
