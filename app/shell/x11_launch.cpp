/*
 * Talks to the X server and the window manager over Qt's own xcb connection. Each public function
 * gives up quietly when there is no such connection, takes the window's native id, queues its
 * requests and flushes them at the end, because xcb otherwise keeps them in its buffer. One route
 * writes a property on the window itself; the other looks up the root window and sends it client
 * messages. No request's outcome is checked, so a refusal by the server goes unnoticed here.
 */
#include "app/shell/x11_launch.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/shell/launch.h"

namespace dovra::x11 {
namespace {

// The interface is null when Qt runs on a platform other than X11, which is how callers learn to
// do nothing.
xcb_connection_t* connection() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}

// Waits for the server's answer. The 0 has the atom created if no client has named it yet; the
// reply is malloc'ed by xcb, hence std::free.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Asks the server, so the root is that of the screen the window is really on. None when the query
// fails.
xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t window) {
  const std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> reply(
      xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr), &std::free);
  return reply ? reply->root : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

void sendToRoot(xcb_connection_t* c, xcb_window_t root, std::uint32_t mask,
                const xcb_client_message_event_t& event) {
  xcb_send_event(c, 0, root, mask, reinterpret_cast<const char*>(&event));
}

// Client messages of 20 bytes each, the first of type
// _NET_STARTUP_INFO_BEGIN, up to and with the closing NUL.
void sendStartupMessage(xcb_connection_t* c, xcb_window_t root, xcb_window_t window,
                        const std::string& text) {
  constexpr std::size_t kPiece = 20;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 8;
  event.window = window;
  event.type = atom(c, "_NET_STARTUP_INFO_BEGIN");
  const xcb_atom_t more = atom(c, "_NET_STARTUP_INFO");
  // The closing NUL counts: a text of 45 characters gives 46 bytes, sent as 20, 20 and 6. One of
  // 20 characters needs a second message just for its NUL.
  const std::size_t length = text.size() + 1;
  for (std::size_t sent = 0; sent < length; sent += kPiece) {
    // Clears the piece before, so a short last piece is followed by zeros.
    std::memset(event.data.data8, 0, kPiece);
    std::memcpy(event.data.data8, text.c_str() + sent, std::min(kPiece, length - sent));
    sendToRoot(c, root, XCB_EVENT_MASK_PROPERTY_CHANGE, event);
    event.type = more;
  }
}

void askToActivate(xcb_connection_t* c, xcb_window_t root, xcb_window_t window,
                   std::uint32_t time) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom(c, "_NET_ACTIVE_WINDOW");
  event.data.data32[0] = 1;  // from an application
  event.data.data32[1] = time;
  // Window managers select these events on the root, so the mask is what makes the request reach
  // them.
  sendToRoot(c, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
             event);
}

}  // namespace

void nameLaunch(QWidget& window, const std::string& startupId) {
  xcb_connection_t* c = connection();
  if (c == nullptr || !acceptableToken(startupId)) return;
  // winId() creates the native window if there is none yet, so this works before the window is
  // shown.
  const auto id = static_cast<xcb_window_t>(window.winId());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_STARTUP_ID"),
                      atom(c, "UTF8_STRING"), 8, static_cast<std::uint32_t>(startupId.size()),
                      startupId.data());
  xcb_flush(c);
}

void endLaunch(QWidget& window, const std::string& startupId) {
  xcb_connection_t* c = connection();
  if (c == nullptr || !acceptableToken(startupId)) return;
  const auto id = static_cast<xcb_window_t>(window.winId());
  const xcb_window_t root = rootOf(c, id);
  if (root == XCB_WINDOW_NONE) return;
  sendStartupMessage(c, root, id, removeMessage(startupId));
  xcb_flush(c);
}

void activateAt(QWidget& window, std::uint32_t time) {
  xcb_connection_t* c = connection();
  if (c == nullptr) return;
  const auto id = static_cast<xcb_window_t>(window.winId());
  const xcb_window_t root = rootOf(c, id);
  if (root == XCB_WINDOW_NONE) return;
  askToActivate(c, root, id, time);
  xcb_flush(c);
}

}  // namespace dovra::x11
