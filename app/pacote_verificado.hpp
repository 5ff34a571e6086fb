// A package offer whose signature has been verified, kept in the run's state by
// product id. Its members come with the installation commands.
#pragma once

namespace app {

struct PacoteVerificado {};

}  // namespace app
