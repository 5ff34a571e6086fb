// The embedded assets: files compressed with Brotli at build time into a table
// compiled into the executable, looked up by path and decompressed on request.
//
// The table is immutable and lives for the whole run; lookups and decompression
// are safe from any thread. Paths begin with '/'.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace casca {

struct Ativo {
  std::string_view caminho;      // "/index.html"
  const unsigned char* dados;    // the Brotli stream
  std::size_t tamanho;           // bytes of the Brotli stream
  std::size_t tamanho_original;  // bytes once decompressed
};

// Entries sorted by path (the build-time tool writes them so).
struct TabelaDeAtivos {
  const Ativo* itens = nullptr;
  std::size_t quantidade = 0;
};

// The entry of `caminho`, or null when the table has none.
[[nodiscard]] const Ativo* procurar_ativo(TabelaDeAtivos tabela, std::string_view caminho);

// The file's bytes; empty when the stream is damaged or not of the recorded size.
[[nodiscard]] std::optional<std::string> descomprimir(const Ativo& ativo);

// The content type that the path's extension gives ("application/octet-stream"
// for an extension the page does not use).
[[nodiscard]] std::string_view tipo_de_conteudo(std::string_view caminho);

}  // namespace casca
