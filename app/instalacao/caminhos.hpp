// Path comparison by components, the way the installer compares every path it
// did not build itself: repeated or trailing '/' and inner "." make no
// difference, ".." is an ordinary name, nothing touches the disk.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The components of `caminho`: "/" first for an absolute path, then every
// non-empty segment; "." is dropped except as the first component of a relative
// path ("./a" is not "a").
[[nodiscard]] std::vector<std::string> componentes(std::string_view caminho);

// Same components.
[[nodiscard]] bool mesmo_caminho(std::string_view a, std::string_view b);

// `caminho` equals `pasta` or lies below it, by components.
[[nodiscard]] bool dentro_ou_igual(std::string_view caminho, std::string_view pasta);

// The parent of `caminho` (its last component dropped), or empty for the root,
// an empty path and a single relative name.
[[nodiscard]] std::filesystem::path pai(const std::filesystem::path& caminho);

}  // namespace app
