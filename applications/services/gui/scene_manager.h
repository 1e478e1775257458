#pragma once
// Scenes: numbered triples of enter, event and exit handlers with a private data block each,
// and a stack of scene ids whose top is the current scene. Handlers do their own locking.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    SceneManagerEventTypeCustom = 0,
    SceneManagerEventTypeBack = 1,
    SceneManagerEventTypeTick = 2,
} SceneManagerEventType_t;
typedef uint8_t SceneManagerEventType;

typedef struct {
    SceneManagerEventType type;
    uint32_t event;
} SceneManagerEvent;

typedef void (*SceneEnterCallback)(void* context);
typedef void (*SceneExitCallback)(void* context);
typedef bool (*SceneEventCallback)(const SceneManagerEvent* event, void* context);

typedef struct {
    SceneEnterCallback enter_callback;
    SceneExitCallback exit_callback;
    SceneEventCallback event_callback;
    size_t data_size;
} Scene;

typedef const Scene* SceneArray;
typedef void SceneData;
typedef struct SceneManager SceneManager;

#define SCENE_MANAGER_NO_SCENE 0xFFFFFFFFu

SceneManager* scene_manager_alloc(const SceneArray* scenes, uint32_t scene_count, void* context);
/** Exits the current scene, if any, and releases everything but the scene table. */
void scene_manager_free(SceneManager* manager);

void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id);
/** Exits the current scene, pushes the ids in order and enters only the last one. */
void scene_manager_next_scenes(SceneManager* manager, const uint32_t* scene_ids,
                               size_t scene_ids_count);
/** False (and no handler called) when no scene is current. */
bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id);

/** Goes back to the scene below the current one; false when there is none. */
bool scene_manager_previous_scene(SceneManager* manager);
bool scene_manager_has_previous_scene(const SceneManager* manager, uint32_t scene_id);
/** Pops back to `scene_id` when it is on the stack below the current scene. */
bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id);

bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t custom_event);
/** Unhandled, it goes back to the previous scene. */
bool scene_manager_handle_back_event(SceneManager* manager);
void scene_manager_handle_tick_event(SceneManager* manager);

/** The current scene's id, or SCENE_MANAGER_NO_SCENE. */
uint32_t scene_manager_get_current_scene_id(const SceneManager* manager);
const Scene* scene_manager_get_current_scene(const SceneManager* manager);
/** The private block of `scene_id`, which must be the current scene. */
SceneData* scene_manager_get_scene_data(const SceneManager* manager, uint32_t scene_id);

#ifdef __cplusplus
}
#endif
