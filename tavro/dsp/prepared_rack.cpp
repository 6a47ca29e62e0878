#include "tavro/dsp/prepared_rack.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_set>

#include "tavro/dsp/noise_reduction.h"
#include "tavro/dsp/stage_factory.h"
#include "tavro/dsp/stage_settings.h"

namespace tavro::dsp {
namespace {

constexpr std::uint64_t kLatencyLimit = std::uint64_t{1} << 32;
constexpr std::uint64_t kHistoryLimit = (std::uint64_t{1} << 60) - 1;

// dry + g (wet - dry) per channel, exact at g = 0 and g = 1.
StereoFrame crossfade(const StereoFrame& dry, const StereoFrame& wet, float g) noexcept {
    if (g == 0.0f) return dry;
    if (g == 1.0f) return wet;
    const double t = static_cast<double>(g);
    return {lerpExact(dry.left, wet.left, t), lerpExact(dry.right, wet.right, t)};
}

// Two value sets that are equal entry by entry (a NaN never matches).
bool sameValues(const ParameterValues& a, const ParameterValues& b) noexcept {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

bool rebuildParameter(ParameterId id) noexcept {
    return id == params::ids::kEqPhase || id == params::ids::kEqLinearResolution ||
           id == params::ids::kEqLinearDynamics || id == stage_ids::kClipQuality;
}

}  // namespace

// ---- PreparedNode --------------------------------------------------------------------------

PreparedNode::PreparedNode(const RackStageSettings& settings, std::unique_ptr<RackKernel> kernel,
                           std::uint64_t latency, std::int32_t rampLength, std::uint64_t historyLength)
    : nodeId_(settings.nodeId),
      kind_(settings.kind),
      values_(settings.values),
      kernel_(std::move(kernel)),
      delayLine_(static_cast<std::size_t>(latency)),
      rampLength_(rampLength),
      bypassed_(settings.bypassed) {
    if (kind_ == static_cast<std::int32_t>(StageKind::Eq))
        eqHistory_.assign(static_cast<std::size_t>(historyLength + 1), StereoFrame{});
    noiseState_ = kernel_->noiseState();
    snapWet();
}

bool PreparedNode::reducingNow() const noexcept {
    if (noiseState_ == nullptr || bypassed_) return false;
    return static_cast<const detail::NoiseReduction*>(noiseState_)->reducing();
}

StereoFrame PreparedNode::process(StereoFrame& frame, KeyFrame& key, RackEqTap* tap) noexcept {
    if (!eqHistory_.empty()) {
        eqHistory_[historyPos_] = frame;
        if (++historyPos_ == eqHistory_.size()) historyPos_ = 0;
    }
    const bool reducing = reducingNow();
    const StereoFrame wet = kernel_->process(frame, key);
    if (!delayLine_.empty()) {
        Delayed& slot = delayLine_[delayPos_];
        std::swap(slot.dry, frame);
        std::swap(slot.key, key);
        if (++delayPos_ == delayLine_.size()) delayPos_ = 0;
    }
    const StereoFrame out = crossfade(frame, wet, wetRamp_.advance());
    if (noiseState_ != nullptr) noiseMeter_ = {frame, out, reducing};
    if (tap != nullptr && kind_ == static_cast<std::int32_t>(StageKind::Eq)) {
        tap->pre = frame;
        tap->post = out;
        tap->valid = true;
    }
    return out;
}

void PreparedNode::processBlock(double* left, double* right, KeyFrame* keys, std::size_t frames, double* dryLeft,
                                double* dryRight) noexcept {
    if (noiseState_ != nullptr) {
        // The noise meter follows every frame's reducing state: frame by frame.
        for (std::size_t i = 0; i < frames; ++i) {
            StereoFrame frame{left[i], right[i]};
            const StereoFrame out = process(frame, keys[i], nullptr);
            left[i] = out.left;
            right[i] = out.right;
        }
        return;
    }
    for (std::size_t i = 0; i < frames && !eqHistory_.empty(); ++i) {
        eqHistory_[historyPos_] = {left[i], right[i]};
        if (++historyPos_ == eqHistory_.size()) historyPos_ = 0;
    }
    const bool plain = delayLine_.empty() && !wetRamp_.moving() && wetRamp_.current == 1.0f;
    if (plain) {
        kernel_->processBlock(left, right, frames, keys);
        return;
    }
    std::memcpy(dryLeft, left, frames * sizeof(double));
    std::memcpy(dryRight, right, frames * sizeof(double));
    kernel_->processBlock(left, right, frames, keys);
    for (std::size_t i = 0; i < frames; ++i) {
        StereoFrame dry{dryLeft[i], dryRight[i]};
        if (!delayLine_.empty()) {
            Delayed& slot = delayLine_[delayPos_];
            std::swap(slot.dry, dry);
            std::swap(slot.key, keys[i]);
            if (++delayPos_ == delayLine_.size()) delayPos_ = 0;
        }
        const StereoFrame out = crossfade(dry, {left[i], right[i]}, wetRamp_.advance());
        left[i] = out.left;
        right[i] = out.right;
    }
}

void PreparedNode::reset() noexcept {
    kernel_->reset();
    std::fill(delayLine_.begin(), delayLine_.end(), Delayed{});
    std::fill(eqHistory_.begin(), eqHistory_.end(), StereoFrame{});
    noiseMeter_ = {};
    delayPos_ = 0;
    historyPos_ = 0;
    snapWet();
}

bool PreparedNode::setBypass(bool bypassed) noexcept {
    if (bypassed == bypassed_) return true;
    bypassed_ = bypassed;
    const params::DenseIndex enable = params::indexOf(stageEnableIds[kind_]);
    if (enable >= 0) values_[static_cast<std::size_t>(enable)] = bypassed ? 0.0 : 1.0;
    wetRamp_.setTarget(bypassed ? 0.0f : 1.0f, rampSamples(rampLength_));
    return true;
}

void PreparedNode::setParameter(std::size_t index, double value) noexcept {
    if (values_[index] == value) return;
    values_[index] = value;
    kernel_->setParameter(index, &values_);
}

// ---- PreparedRack --------------------------------------------------------------------------

bool PreparedRack::build(double sampleRate, int channels, std::span<const RackStageSettings> settings, bool offline,
                         std::uint64_t extraLatency) {
    if (!(sampleRate >= 8000.0 && sampleRate <= 384000.0) || (channels != 1 && channels != 2)) return false;
    const std::uint64_t total = rackLatency(sampleRate, settings);
    if (total >= kLatencyLimit || extraLatency >= kHistoryLimit - total) return false;
    const std::uint64_t history = total + extraLatency;
    const auto ramp = static_cast<std::int32_t>(std::lround(sampleRate * 0.005));
    try {
        std::vector<std::unique_ptr<PreparedNode>> nodes;
        std::vector<PreparedNode*> order;
        nodes.reserve(settings.size());
        order.reserve(settings.size());
        std::unordered_set<std::int32_t> ids;
        for (const RackStageSettings& entry : settings) {
            if (entry.nodeId == 0 || !allValuesNormalized(entry.values) || !ids.insert(entry.nodeId).second)
                return false;
            const std::uint64_t latency = stageLatency(entry, sampleRate);
            std::unique_ptr<RackKernel> kernel = makeStage(entry, sampleRate, channels, ramp, offline);
            if (!kernel) return false;
            nodes.push_back(std::make_unique<PreparedNode>(entry, std::move(kernel), latency, ramp, history));
            order.push_back(nodes.back().get());
        }
        order_.clear();
        nodes_ = std::move(nodes);
        order_ = std::move(order);
        latency_ = total;
        return true;
    } catch (...) {
        return false;  // allocation failure: what was built is freed, the rack stays as it was
    }
}

StereoFrame PreparedRack::process(StereoFrame& frame, KeyFrame& key, RackMeterProbe* probe, RackEqTap* tap) noexcept {
    if (probe == nullptr && tap == nullptr) {
        for (PreparedNode* node : order_) frame = node->process(frame, key, nullptr);
        return frame;
    }
    if (probe != nullptr) probe->values = nullptr;
    if (tap != nullptr) tap->valid = false;
    // The probed node's input lines up with the rack's output (delayed by
    // the probe's delay) this far back: the rack's latency, less what the
    // nodes before it have already delayed its input.
    std::uint64_t lookBack = (probe != nullptr ? probe->delay : 0) + latency_;
    for (PreparedNode* node : order_) {
        RackEqTap* nodeTap = tap != nullptr && tap->nodeId == node->nodeId() ? tap : nullptr;
        frame = node->process(frame, key, nodeTap);
        if (probe != nullptr && probe->nodeId == node->nodeId() && lookBack < node->historySize()) {
            const std::uint64_t size = node->historySize();
            const std::uint64_t pos = node->historyPosition();
            const std::uint64_t at = pos <= lookBack ? pos + size - lookBack - 1 : pos - lookBack - 1;
            probe->frame = node->historyAt(static_cast<std::size_t>(at));
            probe->values = &node->values();
            probe->active = !node->bypassed();
        }
        lookBack -= node->latency();
    }
    return frame;
}

void PreparedRack::processBlock(double* left, double* right, KeyFrame* keys, std::size_t frames) noexcept {
    for (std::size_t start = 0; start < frames; start += kBlockStep) {
        const std::size_t n = std::min(kBlockStep, frames - start);
        for (PreparedNode* node : order_)
            node->processBlock(left + start, right + start, keys + start, n, dryLeft_, dryRight_);
    }
}

void PreparedRack::reset() noexcept {
    for (const auto& node : nodes_) node->reset();
}

void PreparedRack::adoptState(PreparedRack& previous, bool adoptNoiseNodes) noexcept {
    for (auto& mine : nodes_) {
        if (mine->noiseState() != nullptr && !adoptNoiseNodes) continue;
        for (auto& theirs : previous.nodes_) {
            const PreparedNode& p = *theirs;
            if (p.nodeId() != mine->nodeId() || p.kind() != mine->kind() || p.bypassed() != mine->bypassed() ||
                p.latency() != mine->latency() || p.historySize() != mine->historySize() ||
                !sameValues(p.values(), mine->values()))
                continue;
            PreparedNode* fresh = mine.get();
            std::swap(mine, theirs);
            std::replace(order_.begin(), order_.end(), fresh, mine.get());
            break;
        }
    }
}

bool PreparedRack::reorder(std::span<const std::int32_t> ids) noexcept {
    if (ids.size() != order_.size()) return false;
    for (std::size_t j = 0; j < ids.size(); ++j) {
        if (node(ids[j]) == nullptr) return false;
        for (std::size_t k = 0; k < j; ++k)
            if (ids[k] == ids[j]) return false;
    }
    for (std::size_t j = 0; j < ids.size(); ++j) {
        auto found = std::find_if(order_.begin() + static_cast<std::ptrdiff_t>(j), order_.end(),
                                  [&](const PreparedNode* n) { return n->nodeId() == ids[j]; });
        const auto at = order_.begin() + static_cast<std::ptrdiff_t>(j);
        if (found != at) std::rotate(at, found, found + 1);
    }
    return true;
}

bool PreparedRack::setBypass(std::int32_t nodeId, bool bypassed) noexcept {
    PreparedNode* n = node(nodeId);
    return n != nullptr && n->setBypass(bypassed);
}

bool PreparedRack::setParameter(std::int32_t nodeId, std::size_t index, double value) noexcept {
    if (index >= params::kParameterCount || !(value >= 0.0 && value <= 1.0)) return false;
    if (rebuildParameter(params::idAt(index))) return false;
    PreparedNode* n = node(nodeId);
    if (n == nullptr) return false;
    n->setParameter(index, value);
    return true;
}

const PreparedNode* PreparedRack::node(std::int32_t nodeId) const noexcept {
    for (const auto& n : nodes_)
        if (n->nodeId() == nodeId) return n.get();
    return nullptr;
}

PreparedNode* PreparedRack::node(std::int32_t nodeId) noexcept {
    return const_cast<PreparedNode*>(static_cast<const PreparedRack&>(*this).node(nodeId));
}

const void* PreparedRack::find(std::int32_t nodeId) const noexcept {
    const PreparedNode* n = node(nodeId);
    return n != nullptr ? n->noiseState() : nullptr;
}

bool PreparedRack::isActive(std::int32_t nodeId) const noexcept {
    const PreparedNode* n = node(nodeId);
    return n != nullptr && !n->bypassed();
}

RackStageView PreparedRack::stageView(std::int32_t nodeId) const noexcept {
    RackStageView view;
    const PreparedNode* n = node(nodeId);
    if (n == nullptr) return view;
    view.kind = n->kind();
    view.values = &n->values();
    view.bypassed = &n->bypassed();
    n->kernel().describe(view);
    if (n->noiseState() != nullptr) view.noiseMeter = &n->noiseMeter();
    return view;
}

void PreparedRack::clear() noexcept {
    order_.clear();
    nodes_.clear();
    latency_ = 0;
}

}  // namespace tavro::dsp
