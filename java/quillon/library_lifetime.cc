// What libQuillonSDK.so keeps running while it is loaded: the graphics
// keep-alive starts with the library's load and is stopped by its unload
// (dlclose or process exit), before the library's code goes away. Where
// the system has no such device (Linux) no thread keeps running.
#include "scanner_api/keepalive/keep_alive.h"

namespace quillon_jni {
namespace {

const scanner_api::keepalive::ScopedKeepAlive keep_alive_while_loaded(
    scanner_api::keepalive::ProcessKeepAlive());

}  // namespace
}  // namespace quillon_jni
