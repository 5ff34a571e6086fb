// The picture id rule and the type told by a picture's leading bytes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "loja/imagem.hpp"

namespace {

// The signatures are built with explicit lengths so their embedded zero bytes are kept, and kWebp
// leaves its four size bytes at zero, which the cases below show are never checked.
const std::string kPng("\x89PNG\r\n\x1a\n", 8);
const std::string kJpeg("\xff\xd8\xff", 3);
const std::string kWebp = std::string("RIFF") + std::string(4, '\0') + "WEBP";

// Each case carries its reason, which is streamed into the failure message so a failing row names
// itself.
TEST(IdDeImagem, TrintaEDoisDigitosHexadecimaisMinusculos) {
  struct Caso {
    std::string id;
    bool valido;
    const char* por_que;
  };
  // The 31- and 33-character rows bracket the exact length of 32. The slash and percent rows show
  // the id is checked as written, with no decoding first.
  const std::vector<Caso> casos = {
      {"0123456789abcdef0123456789abcdef", true, "32 lower-case digits"},
      {"0123456789ABCDEF0123456789ABCDEF", false, "upper case does not pass"},
      {std::string(31, 'a'), false, "31 characters"},
      {std::string(33, 'a'), false, "33 characters"},
      {"0123456789abcdef0123456789abcdeg", false, "g is no digit"},
      {"0123456789abcdef0123456789abcde/", false, "a slash"},
      {"0123456789abcdef0123456789abcd%2", false, "a percent-escape stays as written"},
      {"", false, "empty"},
  };
  for (const auto& c : casos) EXPECT_EQ(app::id_de_imagem_valido(c.id), c.valido) << c.por_que;
}

// A signature alone is refused. It takes the signature plus at least one further byte, of any
// value, to be recognised, so the 8-byte PNG needs 9 bytes and the 12-byte WebP prefix needs 13.
TEST(TipoDaImagem, AssinaturaMaisUmByte) {
  struct Caso {
    std::string bytes;
    std::optional<std::string> tipo;
    const char* por_que;
  };
  const std::vector<Caso> casos = {
      {kPng, std::nullopt, "the 8-byte PNG signature alone"},
      {kPng + '\0', "image/png", "one byte more, of any value"},
      {kJpeg, std::nullopt, "the 3-byte JPEG signature alone"},
      {kJpeg + 'x', "image/jpeg", "one byte more"},
      {kWebp, std::nullopt, "RIFF, 4 bytes, WEBP: 12 bytes alone"},
      {kWebp + 'V', "image/webp", "one byte more"},
      {std::string("RIFF\xff\xff\xff\xffWEBPVP8 ", 16), "image/webp", "RIFF size not looked at"},
      {std::string("RIFF") + std::string(4, '\0') + "WAVEfmt ", std::nullopt, "RIFF but not WebP"},
      {"GIF89a\x01\x00\x01\x00", std::nullopt, "GIF is not accepted"},
      {std::string("\x89PNG\r\n\x1a\x0b", 8) + "xxxx", std::nullopt, "last signature byte wrong"},
      {"", std::nullopt, "empty"},
  };
  for (const auto& c : casos) {
    const auto tipo = app::tipo_da_imagem(c.bytes);
    // Converting through std::string lets the comparison work whatever text type tipo_da_imagem
    // returns inside its optional.
    EXPECT_EQ(tipo ? std::optional<std::string>(*tipo) : std::nullopt, c.tipo) << c.por_que;
  }
}

}  // namespace
