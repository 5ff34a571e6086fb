// Entry names exactly as stored. The ZIP library shows a NUL byte of a stored
// name as a space, so a name that shows a space is read from the central
// directory itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instalacao/arquivo_zip.hpp"

namespace pacote::instalacao {

// The stored name of every entry of the open archive, in directory order. Each
// end-of-directory record in the archive's last 65,557 bytes, from the end, is
// tried (through its 64-bit record when one precedes it); the directory taken is
// the first whose names are the library's once each NUL byte reads as a space.
// None when no directory agrees with the library.
[[nodiscard]] std::optional<std::vector<std::string>> nomes_guardados(const ArquivoDaParte& parte,
                                                                      zip_t* zip);

// `decodificado`, the library's reading of the stored name `guardado` from code
// page 437 (one character per byte), with each NUL byte it showed as a space put
// back.
[[nodiscard]] std::string com_nulos_de_volta(std::string_view decodificado,
                                             std::string_view guardado);

}  // namespace pacote::instalacao
