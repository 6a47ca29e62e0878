#include "tavro/processor/processor.h"

#include <new>

#include "tavro/processor/processor_component.h"

namespace tavro::vst3 {

Steinberg::Vst::IComponent* createProcessor() noexcept {
    auto* processor = new (std::nothrow) component::Processor();
    return processor ? static_cast<Steinberg::Vst::IComponent*>(processor) : nullptr;
}

}  // namespace tavro::vst3
