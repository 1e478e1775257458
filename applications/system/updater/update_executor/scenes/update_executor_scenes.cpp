/*
 * Ties the handlers of the four scenes to the size of their data and lists them in the table that
 * the scene manager is built from.
 */
#include "update_executor_scene.h"

namespace {

#define UPDATE_EXECUTOR_SCENE(name, data)                                 \
    constexpr Scene name##_scene{update_executor_##name##_scene_on_enter, \
                                 update_executor_##name##_scene_on_exit,  \
                                 update_executor_##name##_scene_on_event, sizeof(data)};

UPDATE_EXECUTOR_SCENE(install, UpdateExecutorInstallScene)
UPDATE_EXECUTOR_SCENE(failure, UpdateExecutorFailureScene)
UPDATE_EXECUTOR_SCENE(success, UpdateExecutorSuccessScene)
UPDATE_EXECUTOR_SCENE(reboot, UpdateExecutorRebootScene)

#undef UPDATE_EXECUTOR_SCENE

}  // namespace

// Scenes are looked up by index, so the order here must follow the UpdateExecutorSceneIdx values.
const SceneArray update_executor_internal_scenes[UpdateExecutorSceneIdxsCount] = {
    &install_scene,
    &failure_scene,
    &success_scene,
    &reboot_scene,
};
