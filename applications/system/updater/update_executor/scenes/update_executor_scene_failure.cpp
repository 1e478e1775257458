// The failure scene: the error message with its stage and percent line. Its widgets are built with
// the GUI's view modules; until the GUI service publishes its record the scene keeps its data block
// and draws nothing.

#include <vorn/core/check.h>

#include "update_executor_scene.h"

void update_executor_failure_scene_on_enter(void* context) {
    vorn_check(context);
}

bool update_executor_failure_scene_on_event(const SceneManagerEvent* event, void* context) {
    (void)event;
    (void)context;
    return true;
}

void update_executor_failure_scene_on_exit(void* context) {
    vorn_check(context);
}
