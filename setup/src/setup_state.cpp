#include "setup_state.hpp"

namespace kestrune::setup {

// The block alone decides: a fault gives its one sentence, no block gives the
// remover's empty mode.
Mode mode_from_payload(const PayloadOutcome& outcome) {
  switch (outcome.kind) {
    case PayloadOutcome::Kind::install:
      return Mode{Mode::Install{outcome.payload}};
    case PayloadOutcome::Kind::broken:
      return Mode{Mode::Broken{outcome.message}};
    case PayloadOutcome::Kind::empty:
      break;
  }
  return Mode{Mode::Empty{}};
}

}  // namespace kestrune::setup
