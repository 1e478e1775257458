/*
 * Runs an application's scenes as a stack of ids, where only the top scene is active and receives
 * events. Navigation follows one order: the current scene's exit handler runs, the stack changes,
 * then the new top's enter handler runs. Events go to the top scene, and an unhandled back event
 * turns into a pop. Data blocks are allocated once for all scenes and live as long as the manager,
 * so a scene finds its earlier data when entered again.
 */
#include "scene_manager.h"

#include <stdlib.h>

#include <vorn/core/check.h>

namespace {

constexpr size_t kInitialStackCapacity = 4;

}  // namespace

// The current scene is ids[size - 1]. ids stays null until the first push, and capacity then
// doubles from 4 to 8, 16 and so on.
struct SceneIdStack {
    uint32_t* ids;
    size_t size;
    size_t capacity;
};

// The scene table is borrowed and must outlive the manager; the data blocks and the stack are
// owned. Data is indexed by scene id, so an id that is on the stack twice shares one block.
struct SceneManager {
    const SceneArray* scenes;
    void** scene_data;
    uint32_t scene_count;
    SceneIdStack scene_id_stack;
    void* context;
};

namespace {

bool stack_empty(const SceneManager* manager) {
    return manager->scene_id_stack.size == 0;
}

// The stack must not be empty, or size - 1 wraps around. The reference lets a caller overwrite the
// top in place, but a push may move the array and invalidate it.
uint32_t& stack_top(SceneManager* manager) {
    return manager->scene_id_stack.ids[manager->scene_id_stack.size - 1];
}

void stack_push(SceneManager* manager, uint32_t scene_id) {
    SceneIdStack& stack = manager->scene_id_stack;
    if (stack.size == stack.capacity) {
        stack.capacity = stack.capacity ? stack.capacity * 2 : kInitialStackCapacity;
        stack.ids = static_cast<uint32_t*>(realloc(stack.ids, stack.capacity * sizeof(uint32_t)));
    }
    stack.ids[stack.size++] = scene_id;
}

const Scene* scene_of(const SceneManager* manager, uint32_t scene_id) {
    return manager->scenes[scene_id];
}

void enter_current(SceneManager* manager) {
    scene_of(manager, stack_top(manager))->enter_callback(manager->context);
}

// Must run before the stack changes, so that the exit handler still sees its own id as current and
// can fetch its data.
void exit_current(SceneManager* manager) {
    scene_of(manager, stack_top(manager))->exit_callback(manager->context);
}

// The handler gets a pointer to the caller's temporary event, valid only during the call.
bool send_event(SceneManager* manager, const SceneManagerEvent& event) {
    if (stack_empty(manager))
        return false;
    return scene_of(manager, stack_top(manager))->event_callback(&event, manager->context);
}

}  // namespace

SceneManager* scene_manager_alloc(const SceneArray* scenes, uint32_t scene_count, void* context) {
    vorn_check(scenes);
    vorn_check(scene_count > 0);
    // Zeroed memory doubles as an empty stack. No scene is entered until the first navigation
    // call.
    SceneManager* manager = static_cast<SceneManager*>(calloc(1, sizeof(SceneManager)));
    manager->scenes = scenes;
    manager->scene_count = scene_count;
    manager->context = context;
    manager->scene_data = static_cast<void**>(calloc(scene_count, sizeof(void*)));
    for (uint32_t i = 0; i < scene_count; i++) {
        // A scene with data_size 0 keeps a null block; the others start zero-filled.
        if (scenes[i]->data_size)
            manager->scene_data[i] = calloc(1, scenes[i]->data_size);
    }
    return manager;
}

void scene_manager_free(SceneManager* manager) {
    vorn_check(manager);
    // The exit handler may still use its data block, so it runs before anything is released.
    if (!stack_empty(manager))
        exit_current(manager);
    free(manager->scene_id_stack.ids);
    for (uint32_t i = 0; i < manager->scene_count; i++)
        free(manager->scene_data[i]);
    free(manager->scene_data);
    free(manager);
}

void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id) {
    scene_manager_next_scenes(manager, &scene_id, 1);
}

void scene_manager_next_scenes(SceneManager* manager, const uint32_t* scene_ids,
                               size_t scene_ids_count) {
    vorn_check(manager);
    vorn_check(scene_ids);
    vorn_check(scene_ids_count > 0);
    if (!stack_empty(manager))
        exit_current(manager);
    // The ids below the last are entered only when the user goes back to them. With scene 0
    // current, pushing 1 and 2 runs exit of 0 and enter of 2, leaving 0, 1, 2.
    for (size_t i = 0; i < scene_ids_count; i++) {
        vorn_check(scene_ids[i] < manager->scene_count);
        stack_push(manager, scene_ids[i]);
    }
    enter_current(manager);
}

bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id) {
    vorn_check(manager);
    vorn_check(scene_id < manager->scene_count);
    if (stack_empty(manager))
        return false;
    exit_current(manager);
    // Overwriting keeps the depth, so going back later leads to the same scene as before the
    // replacement.
    stack_top(manager) = scene_id;
    enter_current(manager);
    return true;
}

bool scene_manager_previous_scene(SceneManager* manager) {
    vorn_check(manager);
    // The bottom scene is never popped here, so the stack does not become empty again once a scene
    // was entered.
    if (manager->scene_id_stack.size < 2)
        return false;
    exit_current(manager);
    manager->scene_id_stack.size--;
    enter_current(manager);
    return true;
}

bool scene_manager_has_previous_scene(const SceneManager* manager, uint32_t scene_id) {
    vorn_check(manager);
    const SceneIdStack& stack = manager->scene_id_stack;
    // Writing i + 1 < size leaves out the current scene and also copes with an empty stack, where
    // size - 1 would wrap.
    for (size_t i = 0; i + 1 < stack.size; i++) {
        if (stack.ids[i] == scene_id)
            return true;
    }
    return false;
}

bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id) {
    vorn_check(manager);
    if (!scene_manager_has_previous_scene(manager, scene_id))
        return false;
    exit_current(manager);
    // The current entry goes unconditionally, since it may carry the wanted id itself. Searching 3
    // in 3, 1, 3 drops the top, then 1, and ends at the lower 3. The check above guarantees that
    // the loop finds a match.
    manager->scene_id_stack.size--;
    while (stack_top(manager) != scene_id)
        manager->scene_id_stack.size--;
    enter_current(manager);
    return true;
}

bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t custom_event) {
    vorn_check(manager);
    return send_event(manager, {SceneManagerEventTypeCustom, custom_event});
}

bool scene_manager_handle_back_event(SceneManager* manager) {
    vorn_check(manager);
    if (send_event(manager, {SceneManagerEventTypeBack, 0}))
        return true;
    // False here means the handler declined and no scene lies below, which leaves the caller to
    // decide what back does.
    return scene_manager_previous_scene(manager);
}

void scene_manager_handle_tick_event(SceneManager* manager) {
    vorn_check(manager);
    // The handler's answer is dropped, because an unhandled tick has no fallback.
    send_event(manager, {SceneManagerEventTypeTick, 0});
}

uint32_t scene_manager_get_current_scene_id(const SceneManager* manager) {
    vorn_check(manager);
    if (stack_empty(manager))
        return SCENE_MANAGER_NO_SCENE;
    return manager->scene_id_stack.ids[manager->scene_id_stack.size - 1];
}

const Scene* scene_manager_get_current_scene(const SceneManager* manager) {
    const uint32_t scene_id = scene_manager_get_current_scene_id(manager);
    return scene_id == SCENE_MANAGER_NO_SCENE ? nullptr : scene_of(manager, scene_id);
}

SceneData* scene_manager_get_scene_data(const SceneManager* manager, uint32_t scene_id) {
    vorn_check(manager);
    // Limits access to the active scene, so a handler cannot reach another scene's block. The
    // result is null for a scene with data_size 0.
    vorn_check(scene_id == scene_manager_get_current_scene_id(manager));
    return manager->scene_data[scene_id];
}
