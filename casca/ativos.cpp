/*
 * Serves the embedded assets: a binary search finds a path's entry in the path-sorted table,
 * Brotli decodes it into a buffer of the recorded size, and the path's last extension picks a
 * content type.
 */
#include "casca/ativos.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace casca {

const Ativo* procurar_ativo(TabelaDeAtivos tabela, std::string_view caminho) {
  const Ativo* fim = tabela.itens + tabela.quantidade;
  // Relies on the table being sorted by path; finds the first entry not less than `caminho`.
  const Ativo* it = std::lower_bound(
      tabela.itens, fim, caminho, [](const Ativo& a, std::string_view c) { return a.caminho < c; });
  // The first not-less entry may be a different path, so an exact match is still required.
  if (it == fim || it->caminho != caminho) return nullptr;
  return it;
}

std::optional<std::string> descomprimir(const Ativo& ativo) {
  std::string saida(ativo.tamanho_original, '\0');
  std::size_t tamanho = saida.size();
  // The decoder writes at most `tamanho` bytes and reports the real length.
  auto resultado = BrotliDecoderDecompress(ativo.tamanho, ativo.dados, &tamanho,
                                           reinterpret_cast<uint8_t*>(saida.data()));
  // A stream longer than recorded cannot fit the buffer; a shorter one is caught by the length
  // check.
  if (resultado != BROTLI_DECODER_RESULT_SUCCESS || tamanho != ativo.tamanho_original) {
    return std::nullopt;
  }
  return saida;
}

std::string_view tipo_de_conteudo(std::string_view caminho) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> tipos{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
  }};
  auto ponto = caminho.rfind('.');
  auto barra = caminho.rfind('/');
  // A dot before the last slash is a folder's, e.g. "/v1.2/app" gives octet-stream.
  if (ponto == std::string_view::npos || (barra != std::string_view::npos && ponto < barra)) {
    return "application/octet-stream";
  }
  // The extension keeps its dot and is compared case-sensitively: "/a.min.js" gives ".js", but
  // "/x.PNG" matches nothing.
  auto extensao = caminho.substr(ponto);
  for (const auto& [ext, tipo] : tipos) {
    if (ext == extensao) return tipo;
  }
  return "application/octet-stream";
}

}  // namespace casca
