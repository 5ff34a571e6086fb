// The shell's private state, shared by its core and its GTK backend.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "casca/casca.hpp"
#include "grupo.hpp"

namespace casca {

struct Janela;  // the GTK backend's window, web view and page channel

struct Aplicacao::Interno {
  std::string chave;  // the per-run key, hexadecimal
  plataforma::Abridor abridor;
  ManipuladorDeComandos comandos;
  std::vector<std::pair<std::string, ManipuladorDeEsquema>> esquemas;
  std::filesystem::path cache;

  mutable std::mutex trava_do_registro;
  std::unordered_map<std::type_index, std::shared_ptr<void>> registro;

  std::once_flag grupos_criados;
  std::unique_ptr<Grupo> trabalhadores;
  std::unique_ptr<Grupo> bloqueantes;

  Janela* janela = nullptr;  // set while `executar` runs; main thread only
};

// Runs `f` on the main thread's event loop. From any thread.
void na_principal(std::function<void()> f);

}  // namespace casca
