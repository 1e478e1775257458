#pragma once
// Intrusive lists of the kernel. Sorted insertion keeps items with equal keys in
// arrival order.

#include "kernel_objects.h"

namespace kernel {

inline void list_init(List_t* list) {
    list->uxNumberOfItems = 0;
    list->pxHead = nullptr;
    list->pxTail = nullptr;
    list->pxIndex = nullptr;
}

inline void list_item_init(ListItem_t* item, void* owner) {
    item->pxNext = nullptr;
    item->pxPrevious = nullptr;
    item->pxContainer = nullptr;
    item->pvOwner = owner;
    item->ullSortKey = 0;
    item->xItemValue = 0;
}

inline bool list_contains(const List_t* list, const ListItem_t* item) {
    return item->pxContainer == list;
}

inline void list_remove(ListItem_t* item) {
    List_t* list = item->pxContainer;
    if (!list) return;
    if (list->pxIndex == item) list->pxIndex = item->pxPrevious;
    if (item->pxPrevious)
        item->pxPrevious->pxNext = item->pxNext;
    else
        list->pxHead = item->pxNext;
    if (item->pxNext)
        item->pxNext->pxPrevious = item->pxPrevious;
    else
        list->pxTail = item->pxPrevious;
    item->pxNext = item->pxPrevious = nullptr;
    item->pxContainer = nullptr;
    list->uxNumberOfItems--;
}

// Inserts so that the item is the last one the round robin reaches: just before the
// current position, or at the tail when the position is at the end.
inline void list_insert_end(List_t* list, ListItem_t* item) {
    ListItem_t* before = list->pxIndex;
    item->pxContainer = list;
    if (before) {
        item->pxNext = before;
        item->pxPrevious = before->pxPrevious;
        if (before->pxPrevious)
            before->pxPrevious->pxNext = item;
        else
            list->pxHead = item;
        before->pxPrevious = item;
    } else {
        item->pxNext = nullptr;
        item->pxPrevious = list->pxTail;
        if (list->pxTail)
            list->pxTail->pxNext = item;
        else
            list->pxHead = item;
        list->pxTail = item;
    }
    list->uxNumberOfItems++;
}

// Advances the round-robin position and returns its owner (the list must not be empty).
template <typename T>
inline T* list_next_owner(List_t* list) {
    ListItem_t* next = list->pxIndex ? list->pxIndex->pxNext : list->pxHead;
    if (!next) next = list->pxHead;
    list->pxIndex = next;
    return static_cast<T*>(next->pvOwner);
}

inline void list_insert_sorted(List_t* list, ListItem_t* item) {
    ListItem_t* after = list->pxTail;
    while (after && after->ullSortKey > item->ullSortKey) after = after->pxPrevious;
    item->pxContainer = list;
    item->pxPrevious = after;
    if (after) {
        item->pxNext = after->pxNext;
        after->pxNext = item;
    } else {
        item->pxNext = list->pxHead;
        list->pxHead = item;
    }
    if (item->pxNext)
        item->pxNext->pxPrevious = item;
    else
        list->pxTail = item;
    list->uxNumberOfItems++;
}

template <typename T>
inline T* list_head_owner(const List_t* list) {
    return list->pxHead ? static_cast<T*>(list->pxHead->pvOwner) : nullptr;
}

} // namespace kernel
