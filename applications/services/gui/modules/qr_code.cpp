/*
 * Wraps LVGL's QR code object in a widget that sizes itself to its content. The constructor makes
 * the inner code with its colours and a default size, and the setters pass size and text on to it.
 * The text is not stored here.
 */
#include "qr_code.h"

#include <string.h>

#include <vorn/core/check.h>
#include <vorn/core/log.h>

#include "widget_i.h"

struct QRCode {
    Widget base;
    lv_obj_t* qr;
};

namespace {

constexpr int32_t kDefaultSize = 48;

const lv_obj_class_t qr_class =
    widget_make_class(&lv_qrcode_class, "qr_code-qr", nullptr, nullptr, nullptr, nullptr,
                      LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(lv_qrcode_t));

void qr_code_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* qr_code = reinterpret_cast<QRCode*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    qr_code->qr = widget_create_obj(&qr_class, obj);
    lv_qrcode_set_dark_color(qr_code->qr, lv_color_black());
    lv_qrcode_set_light_color(qr_code->qr, lv_color_white());
    // Gives the code a size to draw at before a caller has chosen one.
    lv_qrcode_set_size(qr_code->qr, kDefaultSize);
}

const lv_obj_class_t qr_code_class =
    widget_make_class(&widget_class, "widget-qr_code", qr_code_constructor, nullptr, nullptr,
                      nullptr, LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(QRCode));

QRCode* checked(QRCode* qr_code) {
    vorn_check(qr_code);
    return qr_code;
}

}  // namespace

extern "C" {

QRCode* qr_code_alloc(Widget* parent) {
    vorn_check(parent);
    return reinterpret_cast<QRCode*>(widget_create_obj(&qr_code_class, &parent->obj));
}

void qr_code_free(QRCode* qr_code) {
    lv_obj_delete(&checked(qr_code)->base.obj);
}

Widget* qr_code_get_base(QRCode* qr_code) {
    return &checked(qr_code)->base;
}

// Only passes on the size and encodes nothing; set the data afterwards, since there is no stored
// text to draw again.
void qr_code_set_size(QRCode* qr_code, int32_t size) {
    checked(qr_code);
    vorn_check(size > 0);
    lv_qrcode_set_size(qr_code->qr, size);
}

bool qr_code_set_data(QRCode* qr_code, const char* data) {
    checked(qr_code);
    vorn_check(data);
    // The length is in bytes without the terminator, so multi-byte characters count more than
    // once.
    if (lv_qrcode_update(qr_code->qr, data, uint32_t(strlen(data))) == LV_RESULT_OK)
        return true;
    // Logs the length only, not the text itself.
    VORN_LOG_W("QRCode", "Data of %u bytes does not fit a QR code", unsigned(strlen(data)));
    return false;
}

}  // extern "C"
