#include "ui/x11_hints.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace corvel::ui {
namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t result = reply->atom;
    std::free(reply);
    return result;
}

// The Motif window manager hints, as window managers read them.
struct MotifHints {
    uint32_t flags, functions, decorations;
    int32_t input_mode;
    uint32_t status;
};
constexpr uint32_t kMotifFunctions = 1u << 0;
constexpr uint32_t kMotifDecorations = 1u << 1;
constexpr uint32_t kMotifFunctionMove = 1u << 2;
constexpr uint32_t kMotifDecorBorder = 1u << 1;
constexpr uint32_t kMotifDecorTitle = 1u << 3;

}  // namespace

void keep_out_of_taskbar_and_move_only(QWidget* window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) return;
    xcb_connection_t* connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());

    const MotifHints motif{kMotifFunctions | kMotifDecorations, kMotifFunctionMove,
                           kMotifDecorBorder | kMotifDecorTitle, 0, 0};
    const xcb_atom_t motif_atom = atom(connection, "_MOTIF_WM_HINTS");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, motif_atom, motif_atom, 32, 5,
                        &motif);
    // Qt keeps what it finds in _NET_WM_STATE when it maps the window.
    const xcb_atom_t states[] = {atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                 atom(connection, "_NET_WM_STATE_SKIP_PAGER")};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom(connection, "_NET_WM_STATE"),
                        XCB_ATOM_ATOM, 32, 2, states);
    xcb_flush(connection);
}

}  // namespace corvel::ui
