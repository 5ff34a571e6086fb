/*
 * Checks relative paths and package ids before they are used. A path is split on '/' and each
 * segment is refused if it is empty, "." or "..", ends in a space or dot, holds a control byte or
 * one of "*<>?|, or is named after a reserved device. caminho_seguro_ascii adds an ASCII-only rule
 * with its own error kind.
 */
#include "pacote/caminhos.hpp"

#include <algorithm>
#include <array>

namespace pacote {

namespace {

// A byte count for the whole path, slashes included, not a count of characters.
constexpr std::size_t kMaximoDoCaminho = 240;
constexpr std::size_t kMaximoDoId = 100;

char maiuscula_ascii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Device names that some file systems reserve whatever the extension; a segment
// named after one could not be created or copied everywhere the package travels.
bool radical_reservado(std::string_view segmento) {
  std::string radical;
  // The stem runs up to the first dot, or over the whole segment when there is none, and is
  // upper-cased in ASCII only, so "con.txt" and "Con" both match CON.
  for (char c : segmento.substr(0, segmento.find('.'))) radical.push_back(maiuscula_ascii(c));
  static constexpr std::array<std::string_view, 4> kNomes = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(kNomes.begin(), kNomes.end(), radical) != kNomes.end()) return true;
  // Only a digit from 1 to 9 is reserved: "COM1" is refused, while "COM0" and "COM10", which is
  // five long, pass.
  if (radical.size() == 4 && (radical.starts_with("COM") || radical.starts_with("LPT"))) {
    return radical[3] >= '1' && radical[3] <= '9';
  }
  return false;
}

bool segmento_seguro(std::string_view segmento) {
  if (segmento.empty() || segmento == "." || segmento == "..") return false;
  if (segmento.back() == ' ' || segmento.back() == '.') return false;
  for (char c : segmento) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes from 0x80 pass this check, so non-ASCII names get through caminho_seguro.
    if (b < 0x20) return false;
    if (c == '"' || c == '*' || c == '<' || c == '>' || c == '?' || c == '|') return false;
  }
  return !radical_reservado(segmento);
}

}  // namespace

Resultado<std::vector<std::string>> caminho_seguro(std::string_view caminho) {
  auto inseguro = [&] {
    return erro(TipoDeErro::inaceitavel, "caminho inseguro: " + std::string(caminho));
  };
  if (caminho.empty() || caminho.size() > kMaximoDoCaminho) return inseguro();
  if (caminho.find_first_of("\\:") != std::string_view::npos) return inseguro();

  std::vector<std::string> segmentos;
  std::size_t inicio = 0;
  while (true) {
    const std::size_t barra = caminho.find('/', inicio);
    // When no slash is left, barra is npos and substr takes the rest. This means "a//b" and a
    // leading or trailing slash each yield an empty segment, which is refused.
    const std::string_view segmento = caminho.substr(inicio, barra - inicio);
    if (!segmento_seguro(segmento)) return inseguro();
    segmentos.emplace_back(segmento);
    if (barra == std::string_view::npos) break;
    inicio = barra + 1;
  }
  return segmentos;
}

Resultado<std::vector<std::string>> caminho_seguro_ascii(std::string_view caminho) {
  auto segmentos = caminho_seguro(caminho);
  // An unsafe path is reported as inaceitavel before the ASCII rule can report recusa.
  if (!segmentos) return segmentos;
  const bool ascii = std::all_of(caminho.begin(), caminho.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return erro(TipoDeErro::recusa, "o pacote Mac exige caminhos ASCII");
  return segmentos;
}

bool id_de_pacote_valido(std::string_view id) {
  if (id.empty() || id.size() > kMaximoDoId) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

}  // namespace pacote
