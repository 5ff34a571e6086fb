// Whether an application bundle is running: any process whose executable lies in
// the bundle's "Contents/MacOS" folder. When that cannot be decided the answer is
// "running", so that an install or a removal waits rather than replace a bundle
// in use. Only reads; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace app {

// The two process-list calls the check uses, with the platform's contract
// (plataforma/processos.hpp); tests put a made-up list here.
struct ListaDeProcessos {
  std::function<int(std::int32_t* ids, int tamanho_em_bytes)> listar;
  std::function<int(int id, char* caminho, std::uint32_t tamanho)> caminho;
};

// The system's process list.
[[nodiscard]] ListaDeProcessos lista_do_sistema();

[[nodiscard]] bool app_em_execucao(const std::filesystem::path& bundle);
[[nodiscard]] bool app_em_execucao(const std::filesystem::path& bundle,
                                   const ListaDeProcessos& processos);

}  // namespace app
