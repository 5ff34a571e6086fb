// Sample pictures for the demo store and the tests: real PNG, JPEG and WebP
// files (PNG and JPEG written by gdk-pixbuf, WebP by libwebp) of a soft
// gradient whose colours follow `semente`, so each product looks its own.
#pragma once

#include <cstdint>
#include <string>

namespace loja_demo {

std::string imagem_png(int largura, int altura, std::uint32_t semente);
std::string imagem_jpeg(int largura, int altura, std::uint32_t semente);
std::string imagem_webp(int largura, int altura, std::uint32_t semente);

}  // namespace loja_demo
