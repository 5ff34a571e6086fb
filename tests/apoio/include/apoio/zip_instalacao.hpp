// A throw-away home folder for install tests, and pictures of the disk under it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>

#include "apoio/fabrica.hpp"
#include "pacote/locais.hpp"

namespace apoio {

// A fresh folder with "casa" (set as HOME while the value lives) and "partes"
// (the download folder); everything is removed at the end.
struct CasaDeTeste {
  // `nome_da_casa` is the last component of HOME (any bytes).
  explicit CasaDeTeste(const std::string& nome_da_casa = "casa");
  ~CasaDeTeste();
  CasaDeTeste(const CasaDeTeste&) = delete;
  CasaDeTeste& operator=(const CasaDeTeste&) = delete;

  std::filesystem::path raiz;
  std::filesystem::path casa;
  std::filesystem::path partes;
  pacote::Locais locais;
};

// Every entry under `raiz` by relative path: "pasta <mode>", "arquivo <mode> <content>"
// or "link <target>". Links are not followed.
std::map<std::string, std::string> retrato(const std::filesystem::path& raiz);

// The entries whose last component starts with `prefixo`, anywhere under `raiz`.
std::map<std::string, std::string> com_prefixo(const std::map<std::string, std::string>& r,
                                               std::string_view prefixo);

// An application (with a link and a deeper folder) and a CLAP plug-in; every
// regular file's content names the version, so two versions differ in every file.
ManifestoDeTeste duas_partes(const std::string& versao);

// Where `duas_partes` lands, relative to HOME.
inline constexpr const char* app_rel = "Applications/Tornavex/Sintetizador.app";
inline constexpr const char* clap_rel = "Library/Audio/Plug-Ins/CLAP/Sintetizador.clap";
inline constexpr const char* registro_rel =
    "Library/Application Support/Tornavex/Instalados/sintetizador.json";

}  // namespace apoio
