/*
 * Forwards capture operations through a table of function pointers found with dlopen and dlsym,
 * keeping an opaque handle per object. Either open() fetches the table and creates the handle; the
 * other operations test the handle first and return false, return 0 or do nothing without one. A
 * non-null handle proves that the table loaded, so those calls use module() without a null check.
 */
#include "ar/capture.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "ar/capture_module.h"
#include "ar/log.h"

namespace ar {

namespace {

// The module's file name; the build puts it beside the programs, an installed package in
// ../lib/kavuni from them.
constexpr const char* kModuleName = "kavuni_capture.so";

// Loaded once and never unloaded: a capture may still be in use on another thread at exit.
const detail::CaptureApi* module() {
    static const detail::CaptureApi* api = nullptr;
    static std::once_flag once;
    // A failed attempt returns normally, which also completes the once flag: api stays null, and
    // later opens fail without another load or log line.
    std::call_once(once, [] {
        const std::string path = capture_module_path();
        void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = ::dlerror();
            log("camera: cannot load the capture module: " + std::string(why ? why : path));
            return;
        }
        using Entry = const detail::CaptureApi* (*)();
        auto entry = reinterpret_cast<Entry>(::dlsym(lib, detail::kCaptureEntryPoint));
        const detail::CaptureApi* table = entry ? entry() : nullptr;
        // Checked before any function pointer is used, since another version may lay out the table
        // differently.
        if (!table || table->version != detail::kCaptureApiVersion) {
            log("camera: the capture module " + path + " is of another version");
            return;
        }
        api = table;
    });
    return api;
}

}  // namespace

std::string capture_module_path() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return kModuleName;  // the loader's own search, then
    }
    fs::path beside = self.parent_path() / kModuleName;
    fs::path installed = self.parent_path().parent_path() / "lib/kavuni" / kModuleName;
    // The path beside the program wins when both exist and also when neither does, so a failed
    // load then reports that one.
    return fs::exists(beside, ec) || !fs::exists(installed, ec) ? beside.string() : installed.string();
}

Capture::Capture() = default;

Capture::~Capture() {
    if (m_handle) {
        module()->destroy(m_handle);
    }
}

bool Capture::open(int index, int api) {
    const detail::CaptureApi* m = module();
    // The handle is made once and reused by later opens; it stays even when the open itself fails.
    if (!m || (!m_handle && !(m_handle = m->create()))) {
        return false;
    }
    return m->open_index(m_handle, index, api);
}

bool Capture::open(const std::string& name, int api) {
    const detail::CaptureApi* m = module();
    if (!m || (!m_handle && !(m_handle = m->create()))) {
        return false;
    }
    return m->open_name(m_handle, name.c_str(), api);
}

bool Capture::isOpened() const {
    return m_handle && module()->is_opened(m_handle);
}

bool Capture::read(cv::Mat& frame) {
    return m_handle && module()->read(m_handle, &frame);
}

bool Capture::set(int property, double value) {
    return m_handle && module()->set(m_handle, property, value);
}

double Capture::get(int property) const {
    return m_handle ? module()->get(m_handle, property) : 0.0;
}

bool Capture::grab() {
    return m_handle && module()->grab(m_handle);
}

// Keeps the handle, so a later open() reuses it; only the destructor destroys it.
void Capture::release() {
    if (m_handle) {
        module()->release(m_handle);
    }
}

}  // namespace ar
