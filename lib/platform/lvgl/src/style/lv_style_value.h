// Conversions between style values and the typed accessors.
#pragma once

#include <type_traits>

#include "lv_private.h"

// The type picks the field at compile time: colours and pointers have their own, and everything
// else is stored as a 32-bit integer.
template <typename T>
inline lv_style_value_t lv_style_value_from(T v) {
    lv_style_value_t r{};
    if constexpr (std::is_same_v<T, lv_color_t>)
        r.color = v;
    else if constexpr (std::is_pointer_v<T>)
        r.ptr = v;
    else
        r.num = int32_t(v);
    return r;
}

// Must be called with the type used for storing, as the value does not record which field was set.
template <typename T>
inline T lv_style_value_to(lv_style_value_t v) {
    if constexpr (std::is_same_v<T, lv_color_t>)
        return v.color;
    else if constexpr (std::is_pointer_v<T>)
        return static_cast<T>(v.ptr);
    else
        return T(v.num);
}
