/*
 * Draws a synthetic RGB picture in memory and encodes it as PNG or JPEG through gdk-pixbuf, or as
 * WebP through libwebp, returning the encoded file's bytes in a std::string. One pixel generator
 * feeds all three encoders, so the same size and seed give the same picture in every format. The
 * encoders throw std::runtime_error when encoding fails.
 */
#include "imagens.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webp/encode.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace loja_demo {

namespace {

// RGB pixels: a diagonal blend between two colours taken from the seed, with
// slow bands so that the picture is not a flat fill.
std::vector<std::uint8_t> pixels(int largura, int altura, std::uint32_t semente) {
  // One byte of the seed, taken from the given bit offset and scaled to 0..1. Offsets 4 and 12
  // straddle the byte-aligned ones, so channels share bits: for semente 0x000000ff, canal(0) is
  // 1.0 and canal(4) is 15/255.
  const auto canal = [&](int deslocamento) {
    return static_cast<double>((semente >> deslocamento) & 0xff) / 255.0;
  };
  // a is the colour at the top-left corner and b the colour toward the bottom-right. The offsets
  // and factors keep each component inside a fixed band, for example a[0] in 0.15..0.75.
  const double a[3] = {0.15 + 0.6 * canal(0), 0.1 + 0.5 * canal(8), 0.2 + 0.6 * canal(16)};
  const double b[3] = {0.05 + 0.3 * canal(24), 0.05 + 0.2 * canal(4), 0.1 + 0.3 * canal(12)};
  // Packed RGB with no row padding. The product is taken in size_t so a large picture does not
  // overflow int.
  std::vector<std::uint8_t> p(static_cast<std::size_t>(largura) * altura * 3);
  std::size_t i = 0;
  for (int y = 0; y < altura; ++y) {
    for (int x = 0; x < largura; ++x) {
      // t runs from 0 at the top-left toward 1 at the bottom-right. It never reaches 1, because
      // x/largura is at most (largura-1)/largura.
      const double t = (static_cast<double>(x) / largura + static_cast<double>(y) / altura) / 2;
      // faixa swings between 0.8 and 1.0, repeating about every 232 steps of x+2y (37 times 2π),
      // which draws the slow diagonal bands.
      const double faixa = 0.9 + 0.1 * std::sin(static_cast<double>(x + 2 * y) / 37.0);
      for (int c = 0; c < 3; ++c) {
        const double v = (a[c] * (1 - t) + b[c] * t) * faixa;
        // Clamps to 0..1 and rounds to a byte. A v of 0.5 gives lround(127.5) = 128.
        p[i++] = static_cast<std::uint8_t>(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 255));
      }
    }
  }
  return p;
}

std::string pelo_pixbuf(int largura, int altura, std::uint32_t semente, const char* tipo) {
  std::vector<std::uint8_t> p = pixels(largura, altura, semente);
  // The pixbuf wraps p without copying it and has no destroy callback, so p must outlive pb. pb is
  // released before p leaves scope. The rowstride largura*3 matches the packed layout.
  GdkPixbuf* pb = gdk_pixbuf_new_from_data(p.data(), GDK_COLORSPACE_RGB, FALSE, 8, largura, altura,
                                           largura * 3, nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize tamanho = 0;
  GError* erro = nullptr;
  // tipo names the gdk-pixbuf saver. The returned buffer belongs to GLib and is freed with g_free
  // after being copied.
  const gboolean ok = gdk_pixbuf_save_to_buffer(pb, &buffer, &tamanho, tipo, &erro, nullptr);
  g_object_unref(pb);
  if (!ok) {
    const std::string texto = erro ? erro->message : "gdk-pixbuf";
    g_clear_error(&erro);
    throw std::runtime_error("imagem de exemplo: " + texto);
  }
  std::string bytes(buffer, tamanho);
  g_free(buffer);
  return bytes;
}

}  // namespace

std::string imagem_png(int largura, int altura, std::uint32_t semente) {
  return pelo_pixbuf(largura, altura, semente, "png");
}

std::string imagem_jpeg(int largura, int altura, std::uint32_t semente) {
  return pelo_pixbuf(largura, altura, semente, "jpeg");
}

std::string imagem_webp(int largura, int altura, std::uint32_t semente) {
  std::vector<std::uint8_t> p = pixels(largura, altura, semente);
  std::uint8_t* saida = nullptr;
  // Quality 80 with lossy encoding. Zero means failure. The output belongs to libwebp and must go
  // back through WebPFree.
  const std::size_t tamanho = WebPEncodeRGB(p.data(), largura, altura, largura * 3, 80.0f, &saida);
  if (tamanho == 0) throw std::runtime_error("imagem de exemplo: libwebp");
  std::string bytes(reinterpret_cast<const char*>(saida), tamanho);
  WebPFree(saida);
  return bytes;
}

}  // namespace loja_demo
