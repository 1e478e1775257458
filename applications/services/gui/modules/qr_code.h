// QR code: a card holding a toolkit QR code.
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QRCode QRCode;

QRCode* qr_code_alloc(Widget* parent);
void qr_code_free(QRCode* qr_code);
Widget* qr_code_get_base(QRCode* qr_code);
/** The code's side in pixels (the card adds its padding). */
void qr_code_set_size(QRCode* qr_code, int32_t size);
/** Encodes `data`; false when it does not fit a QR code, which then shows nothing. */
bool qr_code_set_data(QRCode* qr_code, const char* data);

#ifdef __cplusplus
}
#endif
