// The `imagem` URL scheme: product pictures by id, served to the page from a
// disk cache in the application's cache folder, or fetched anonymously from the
// store's API server and kept there.
//
// Every request gets exactly one answer: 200 with the picture and exactly two
// headers, or an empty 404 with none, whatever went wrong. Runs on the blocking
// pool; any number of requests at once, unsynchronised (two misses of one id
// both fetch and both write; the file is put in place by a rename, so a reader
// sees the old file or the whole new one, never a part).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "casca/casca.hpp"
#include "estado.hpp"

namespace app {

// A fetched picture longer than this is refused; one of exactly this size is not.
inline constexpr std::size_t kTamanhoMaximoDaImagem = 5'242'880;

// 32 bytes, each a digit or a lower-case letter a-f.
[[nodiscard]] bool id_de_imagem_valido(std::string_view id);

// The content type of a PNG, JPEG or WebP picture told by its leading bytes
// (each needs at least one byte past its signature); none for anything else.
[[nodiscard]] std::optional<std::string_view> tipo_da_imagem(std::string_view bytes);

// The picture `id`: from `pasta_de_cache`/"imagens"/`id` when that file can be
// read (and nothing is fetched, even when its content is not a picture), else
// from the API server's "/api/imagens/<id>", written to the cache when it is a
// picture. Without a cache folder nothing is read or written.
[[nodiscard]] casca::RespostaDeEsquema servir_imagem(
    const Estado& estado, const std::optional<std::filesystem::path>& pasta_de_cache,
    std::string_view id);

// The scheme's handler: the id is the request's path, as it appears in the
// address, without its leading '/'s.
[[nodiscard]] casca::RespostaDeEsquema responder_imagem(casca::Aplicacao& aplicacao,
                                                        const casca::PedidoDeEsquema& pedido);

}  // namespace app
