// The signed package manifest: one version of one product for one platform.
//
// The records are plain values, read-only once `ler_manifesto` has accepted them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pacote/erro.hpp"

namespace pacote {

// Which install folder receives a component; the index selects the folder in `Locais`.
enum class Destino : std::uint8_t { Programas = 0, Clap = 1, Vst3 = 2, Au = 3, Dados = 4 };

struct Legado {
  std::string desinstalar;  // must be empty in a Mac package

  friend bool operator==(const Legado&, const Legado&) = default;
};

struct Parte {
  std::string arquivo;  // the archive's file name
  std::uint64_t tamanho = 0;
  std::string sha256;

  friend bool operator==(const Parte&, const Parte&) = default;
};

struct ArquivoDoPacote {
  std::string caminho;                // '/'-separated, inside the component folder
  std::uint64_t tamanho = 0;          // for a link: length of its target text
  std::string sha256;                 // for a link: digest of its target text
  std::optional<std::uint32_t> modo;  // permission bits
  std::optional<std::string> link;    // target text of a symbolic link

  friend bool operator==(const ArquivoDoPacote&, const ArquivoDoPacote&) = default;
};

struct Componente {
  std::string id;
  std::string nome;
  Destino destino = Destino::Programas;
  std::string pasta;
  std::string atalho;  // must be empty in a Mac package
  Parte parte;
  std::vector<ArquivoDoPacote> arquivos;

  friend bool operator==(const Componente&, const Componente&) = default;
};

struct Manifesto {
  std::string formato;
  std::string produto;
  std::string versao;
  std::string plataforma;
  std::string nome;
  std::string abrir;
  Legado legado;
  std::vector<Componente> componentes;

  friend bool operator==(const Manifesto&, const Manifesto&) = default;
};

// Reads a manifest (the bytes exactly as signed) and applies the common rules and,
// for a Mac package, the Mac rules. The expected identity is what the signature was
// verified against.
[[nodiscard]] Resultado<Manifesto> ler_manifesto(std::string_view bytes, std::string_view produto,
                                                 std::string_view versao,
                                                 std::string_view plataforma);

// Maps only A-Z to a-z; every other byte is left alone.
[[nodiscard]] std::string minusculas_ascii(std::string_view texto);

}  // namespace pacote
