// The registry writes of the link-scheme registration (Windows builds only).
#include "integration/links.hpp"

#include <windows.h>
#include <system_error>

namespace zuno {

namespace {

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "not UTF-8 text");
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

}  // namespace

void write_registry_values(const std::vector<RegistryValue>& values) {
    for (const auto& value : values) {
        HKEY key = nullptr;
        const std::wstring key_name = widen(value.key);
        LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, key_name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_SET_VALUE, nullptr, &key, nullptr);
        if (status != ERROR_SUCCESS)
            throw std::system_error(static_cast<int>(status), std::system_category(), "cannot open " + value.key);
        const std::wstring name = widen(value.name);
        const std::wstring data = widen(value.data);
        status = RegSetValueExW(key, value.name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(data.c_str()),
                                static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        if (status != ERROR_SUCCESS)
            throw std::system_error(static_cast<int>(status), std::system_category(), "cannot write " + value.key);
    }
}

}  // namespace zuno
