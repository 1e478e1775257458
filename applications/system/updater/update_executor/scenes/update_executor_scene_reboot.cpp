// The reboot scene: "Restarting device" beside the spinners from the card.

#include <gui/modules/anim_player.h>
#include <vorn/core/check.h>

#include "../update_executor_i.h"
#include "update_executor_scene.h"
#include "update_executor_scene_boxes.h"

namespace {

// The type must agree with the reboot entry of the scene table, which sets the size of this
// memory.
UpdateExecutorRebootScene* scene_data(UpdateExecutor* executor) {
    return static_cast<UpdateExecutorRebootScene*>(
        scene_manager_get_scene_data(executor->scene_manager, UpdateExecutorSceneIdxReboot));
}

}  // namespace

void update_executor_reboot_scene_on_enter(void* context) {
    UpdateExecutor* executor = update_executor_from_context(context);
    UpdateExecutorRebootScene* scene = scene_data(executor);
    // Covers the building of both panels and is released when the handler returns.
    UpdateExecutorGuiLock lock(executor->gui);

    // A spinner missing from the card shows the load-error icon in its place.
    scene->front_box = update_executor_front_box(executor->front_container);
    Widget* front = flex_box_get_base(scene->front_box);
    // The player is not kept in the scene data: nothing updates it after entry, and it belongs to
    // the box it was allocated under.
    anim_player_set_source(anim_player_alloc(front), UPDATE_EXECUTOR_SPINNER_FRONT);
    update_executor_label(front, "Restarting device", UPDATE_EXECUTOR_FONT_SMALL);

    scene->back_box = update_executor_back_box(executor->back_container, 7);
    Widget* back = flex_box_get_base(scene->back_box);
    anim_player_set_source(anim_player_alloc(back), UPDATE_EXECUTOR_SPINNER_BACK);
    update_executor_label(back, "Restarting device", UPDATE_EXECUTOR_FONT_LARGE);
}

bool update_executor_reboot_scene_on_event(const SceneManagerEvent* event, void* context) {
    (void)event;
    (void)context;
    // The listener enters this scene on completion and returns without sending a progress event,
    // so there is nothing to update here.
    return true;
}

void update_executor_reboot_scene_on_exit(void* context) {
    UpdateExecutor* executor = update_executor_from_context(context);
    UpdateExecutorRebootScene* scene = scene_data(executor);
    UpdateExecutorGuiLock lock(executor->gui);
    // Freeing the boxes is the whole cleanup, as the players and labels sit under them. The
    // cleared data then holds no pointer to a freed box.
    flex_box_free(scene->back_box);
    flex_box_free(scene->front_box);
    *scene = {};
}
