// Event lists and dispatch: preprocess callbacks, class handlers, user callbacks, bubbling.
#include "lv_private.h"

// Appends at the tail, so callbacks run in the order they were added. Walking the address of each
// link lets an empty list need no special case. The list keeps ownership of the returned
// descriptor, and the removal functions free it. filter may carry the LV_EVENT_PREPROCESS bit next
// to the event code.
lv_event_dsc_t* lv_event_list_add(lv_event_list_t* list, lv_event_cb_t cb, uint32_t filter,
                                  void* user_data) {
    auto* d = static_cast<lv_event_dsc_t*>(lv_malloc(sizeof(lv_event_dsc_t)));
    *d = lv_event_dsc_t{cb, user_data, filter, nullptr};
    lv_event_dsc_t** p = &list->head;
    while (*p)
        p = &(*p)->next;
    *p = d;
    return d;
}

void lv_event_list_clear(lv_event_list_t* list) {
    while (list->head) {
        // The next pointer is read before the node is freed. The head is moved on each turn, so
        // the list ends up empty and usable again.
        lv_event_dsc_t* n = list->head->next;
        lv_free(list->head);
        list->head = n;
    }
}

lv_result_t lv_event_send_list(lv_event_list_t* list, lv_event_t* e, bool preprocess) {
    // Copy the next pointer first: a callback may remove its own descriptor.
    lv_event_dsc_t* d = list->head;
    while (d) {
        lv_event_dsc_t* next = d->next;
        // The preprocess bit picks the phase and the remaining bits pick the event. A descriptor
        // therefore runs in just one of the two walks that obj_event_core makes.
        bool is_pre = (d->filter & LV_EVENT_PREPROCESS) != 0;
        uint32_t code = d->filter & ~uint32_t(LV_EVENT_PREPROCESS);
        if (is_pre == preprocess && (code == LV_EVENT_ALL || code == uint32_t(e->code))) {
            e->user_data = d->user_data;
            d->cb(e);
            // This check comes first because the list itself may have gone with the object, so
            // neither it nor the next descriptor can be touched.
            if (e->deleted)
                return LV_RESULT_INVALID;
            // Stopping ends this walk but still reports OK, so obj_event_core goes on to its next
            // stage.
            if (e->stop_processing)
                return LV_RESULT_OK;
        }
        d = next;
    }
    return LV_RESULT_OK;
}

// Walks the events still being sent, innermost first, and flags those that refer to target. The
// senders further up the stack read the flag before they touch the object again.
void lv_event_mark_deleted(void* target) {
    for (lv_event_t* e = lv_global.event_head; e; e = e->prev)
        if (e->current_target == target || e->original_target == target)
            e->deleted = 1;
}

static lv_result_t obj_event_core(lv_obj_t* obj, lv_event_t* e) {
    lv_result_t res = lv_event_send_list(&obj->event_list, e, true);
    if (res != LV_RESULT_OK)
        return res;
    // A null class makes the search for a handler start at the object's own class.
    res = lv_obj_event_base(nullptr, e);
    if (res != LV_RESULT_OK)
        return res;
    return lv_event_send_list(&obj->event_list, e, false);
}

// The event lives on this stack frame and is linked into the global chain while it is being sent.
// Handlers may send further events, so the chain works as a stack and must be unlinked before
// returning.
lv_result_t lv_obj_event_send_raw(lv_obj_t* obj, lv_event_code_t code, void* param) {
    lv_event_t e{};
    e.current_target = obj;
    e.original_target = obj;
    e.code = code;
    e.param = param;
    e.prev = lv_global.event_head;
    lv_global.event_head = &e;
    lv_result_t res = obj_event_core(obj, &e);
    // The object may be gone: look at it only when the event says it is not.
    bool bubble = res == LV_RESULT_OK && !e.deleted && !e.stop_bubbling &&
                  (obj->flags & LV_OBJ_FLAG_EVENT_BUBBLE);
    lv_obj_t* parent = bubble ? obj->parent : nullptr;
    while (bubble && parent) {
        e.current_target = parent;
        res = obj_event_core(parent, &e);
        // The parent's flags are read last, after the result and the deleted flag have shown that
        // the parent still exists.
        if (res != LV_RESULT_OK || e.deleted || !(parent->flags & LV_OBJ_FLAG_EVENT_BUBBLE))
            break;
        parent = parent->parent;
    }
    lv_global.event_head = e.prev;
    return e.deleted ? LV_RESULT_INVALID : res;
}

extern "C" {

lv_event_code_t lv_event_get_code(lv_event_t* e) {
    return lv_event_code_t(e->code & ~LV_EVENT_PREPROCESS);
}
void* lv_event_get_target(lv_event_t* e) {
    return e->original_target;
}
void* lv_event_get_current_target(lv_event_t* e) {
    return e->current_target;
}
lv_obj_t* lv_event_get_target_obj(lv_event_t* e) {
    return static_cast<lv_obj_t*>(e->original_target);
}
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e) {
    return static_cast<lv_obj_t*>(e->current_target);
}
void* lv_event_get_param(lv_event_t* e) {
    return e->param;
}
void* lv_event_get_user_data(lv_event_t* e) {
    return e->user_data;
}
lv_layer_t* lv_event_get_layer(lv_event_t* e) {
    // Only the draw events listed here carry a layer as their parameter. Other codes give null, so
    // an unrelated pointer is not cast to a layer.
    switch (e->code) {
        case LV_EVENT_DRAW_MAIN_BEGIN:
        case LV_EVENT_DRAW_MAIN:
        case LV_EVENT_DRAW_MAIN_END:
        case LV_EVENT_DRAW_POST_BEGIN:
        case LV_EVENT_DRAW_POST:
        case LV_EVENT_DRAW_POST_END:
            return static_cast<lv_layer_t*>(e->param);
        default:
            return nullptr;
    }
}
void lv_event_stop_processing(lv_event_t* e) {
    e->stop_processing = 1;
}
uint32_t lv_event_register_id(void) {
    // Increments before returning, so the stored value is the last id handed out.
    return ++lv_global.event_last_id;
}

// A class handler passes its own class to continue with the nearest ancestor that has a handler.
// Only that one handler runs here; those above it run if it calls this function in turn.
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e) {
    const lv_obj_class_t* base =
        class_p ? class_p->base_class : static_cast<lv_obj_t*>(e->current_target)->class_p;
    while (base && base->event_cb == nullptr)
        base = base->base_class;
    if (!base)
        return LV_RESULT_OK;
    // Clears what an earlier user callback left behind, as class handlers have no user data.
    e->user_data = nullptr;
    base->event_cb(base, e);
    return e->deleted ? LV_RESULT_INVALID : LV_RESULT_OK;
}

lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t code, void* param) {
    if (!obj)
        return LV_RESULT_INVALID;
    return lv_obj_event_send_raw(obj, code, param);
}

lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t cb, lv_event_code_t filter,
                                    void* user_data) {
    return lv_event_list_add(&obj->event_list, cb, filter, user_data);
}

static uint32_t remove_matching(lv_event_list_t* list, lv_event_cb_t cb, bool by_data, void* data,
                                bool only_first) {
    uint32_t n = 0;
    lv_event_dsc_t** p = &list->head;
    while (*p) {
        lv_event_dsc_t* d = *p;
        // After an unlink p stays where it is, because the link now holds the following node.
        // Neighbouring matches are thus both found: from A, A, B, removing A leaves B.
        if (d->cb == cb && (!by_data || d->user_data == data)) {
            *p = d->next;
            lv_free(d);
            n++;
            if (only_first)
                break;
        } else {
            p = &d->next;
        }
    }
    return n;
}

// Removes only the first match, while the variant with user data removes all matches.
bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t cb) {
    return remove_matching(&obj->event_list, cb, false, nullptr, true) != 0;
}
uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t cb, void* user_data) {
    return remove_matching(&obj->event_list, cb, true, user_data, false);
}
bool lv_obj_remove_event_dsc(lv_obj_t* obj, lv_event_dsc_t* dsc) {
    for (lv_event_dsc_t** p = &obj->event_list.head; *p; p = &(*p)->next) {
        // Compares addresses only, so dsc is not read unless it is found in this object's list.
        if (*p == dsc) {
            *p = dsc->next;
            lv_free(dsc);
            return true;
        }
    }
    return false;
}
uint32_t lv_obj_get_event_count(lv_obj_t* obj) {
    uint32_t n = 0;
    for (lv_event_dsc_t* d = obj->event_list.head; d; d = d->next)
        n++;
    return n;
}

}  // extern "C"
