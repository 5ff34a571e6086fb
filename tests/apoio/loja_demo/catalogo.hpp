// The demo store's sample catalogue: products in the shape the page reads, their
// pictures, and one signed package per product that has one. Built once per
// process, on first use, and never changed afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace loja_demo {

struct PacoteDemo {
  std::string versao;
  std::string manifesto;                      // the signed JSON text
  std::string assinatura;                     // by the test key
  std::map<std::string, std::string> partes;  // part file name -> ZIP bytes
  std::uint64_t tamanho = 0;                  // sum of the parts
};

struct ImagemDemo {
  std::string tipo;  // content type
  std::string bytes;
};

struct Catalogo {
  nlohmann::json produtos;                    // array, in showcase order
  std::map<std::string, ImagemDemo> imagens;  // by image id
  std::map<std::string, PacoteDemo> pacotes;  // by product id
};

const Catalogo& catalogo();

// The product of that id, or nullptr.
const nlohmann::json* achar_produto(const std::string& id);

}  // namespace loja_demo
