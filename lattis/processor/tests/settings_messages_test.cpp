// The processor's settings and active-depth handlers driven with records
// built by hand: what each submission kind admits, when a change is applied
// or only staged for the next activation, what the snapshot reports, how
// the active depth reaches the audio thread, and that requests from another
// thread, session or correlation change nothing.
#include "lattis/processor/tests/private_peer.h"

#include "foundation/byte_io.h"
#include "hosting/memory_stream.h"
#include "lattis/processor/private/curve_edits.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Steinberg;
using namespace Steinberg::Vst;
using lattis_envelope_test::sameBytes;
using lattis_private::Settings;
using lattis_test::LinkedProcessor;
using lattismodule::Processor;

namespace {

constexpr auto kApplied = lattis_submit::kApplied;
constexpr auto kRefused = lattis_submit::kRefused;

// Builds a valid sync-bands baseline with band depths 3, 6 and 9. With curves set, every band's
// curve slot is switched on and holds the default band curve. With curves off, the slots keep
// their Settings defaults. Depth 9 is what later reads of band 2 expect.
Settings syncBandsInSettingsMessages(bool curves = true) {
    Settings s;
    s.mode = lattis_private::kSyncBands;
    s.sync.depth = {3.0f, 6.0f, 9.0f};
    if (curves)
        for (auto& c : s.sync.curve) c = {true, lattis_private::defaultBandCurve()};
    return s;
}

// The VLL1 block of 59 normalized values with "Trigger" set to KICK.
std::vector<std::uint8_t> kickState() {
    auto values = vask::lattislab::Parameters::defaults();
    values[0] = 1.0f;
    // 244 bytes is the 8-byte header (the fourCC, then the value count 59) plus 59 floats of 4
    // bytes each, which is 236 bytes.
    std::vector<std::uint8_t> bytes(244);
    vask::core::storeU32(bytes.data(), vask::core::fourCC("VLL1"));
    vask::core::storeU32(bytes.data() + 4, 59);
    // Value i is written at offset 8 + 4*i, so the last one (i = 58) ends exactly at byte 244 and
    // the buffer is filled with no slack.
    for (std::size_t i = 0; i < 59; ++i) vask::core::storeF32(bytes.data() + 8 + 4 * i, values[i]);
    return bytes;
}

}  // namespace

TEST(SettingsHandlers, ReplaceIsAppliedWhileIdleAndTakesEffectAtTheNextActivation) {
    LinkedProcessor lp;
    Processor& p = lp.processor();
    const Settings bands = syncBandsInSettingsMessages();
    // While idle a replacement is applied at once. The revision goes from 0 to 1 and the reply's
    // stamp carries that new revision.
    const auto reply = lp.submit(lattis_submit::requestId, bands);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, kApplied);
    EXPECT_EQ(reply->stamp, 1u);
    EXPECT_EQ(p.privateSettingsRevision(), 1u);
    EXPECT_TRUE(p.privateSettingsStatus().withSettings);
    EXPECT_FALSE(p.privateSettingsStatus().stagedForActivation);

    auto snap = lp.snapshot();
    ASSERT_TRUE(snap);
    EXPECT_TRUE(sameBytes(snap->settings, bands));
    EXPECT_EQ(snap->header.revision, 1u);
    EXPECT_TRUE(snap->header.canReplace);
    EXPECT_FALSE(snap->header.active);
    EXPECT_EQ(snap->header.runtimeMode, 0u);
    EXPECT_TRUE(snap->header.canReturnFullBand);
    EXPECT_FALSE(snap->header.canStage);
    // Applied settings are held but not yet running; runtime mode stays 0 until an activation
    // picks them up.
    EXPECT_EQ(p.activeRuntimeMode(), 0);  // nothing runs it yet

    // Activation adopts the stored settings, so the runtime mode becomes 1 and the snapshot
    // reports epoch 1. canReplace turns false, and that is why the next submission is refused.
    lp.start();
    EXPECT_EQ(p.activeRuntimeMode(), 1);
    snap = lp.snapshot();
    ASSERT_TRUE(snap);
    EXPECT_TRUE(snap->header.active);
    EXPECT_EQ(snap->header.runtimeMode, 1u);
    EXPECT_EQ(snap->header.epoch, 1u);
    EXPECT_EQ(snap->header.pendingBands, 0u);
    EXPECT_FALSE(snap->header.canReplace);

    // Active: a replacement is refused and changes nothing.
    const auto refused = lp.submit(lattis_submit::requestId, Settings{});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, kRefused);
    // Even a refused reply stamps the current revision, 1, so the sender learns what it would have
    // to match.
    EXPECT_EQ(refused->stamp, 1u);
    EXPECT_TRUE(sameBytes(p.privateSettings(), bands));
}

TEST(SettingsHandlers, AStaleRevisionOrAUsedRequestNumberIsRefused) {
    LinkedProcessor lp;
    ASSERT_EQ(lp.submit(lattis_submit::requestId, syncBandsInSettingsMessages())->status, kApplied);
    // A header with a fresh request number and the current revision 1; it is then set back to 0 to
    // make it stale.
    lattis_submit::Header stale = lp.submitHeader(lp.nextRequest());
    stale.revision = 0;  // one behind
    auto reply = lp.submit(lattis_submit::requestId, stale, Settings{});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, kRefused);
    EXPECT_EQ(reply->stamp, 1u);
    EXPECT_EQ(reply->request, stale.request);
    // The refused request used up its number.
    stale.revision = 1;
    // The revision is now correct, but the request number was consumed by the refusal above, so
    // the same header is refused again.
    EXPECT_EQ(lp.submit(lattis_submit::requestId, stale, Settings{})->status, kRefused);
    // submit() builds a new header with a fresh number and revision 1. It applies and raises the
    // revision to 2.
    EXPECT_EQ(lp.submit(lattis_submit::requestId, Settings{})->status, kApplied);
    EXPECT_EQ(lp.processor().privateSettingsRevision(), 2u);
}

TEST(SettingsHandlers, NothingIsAcceptedWhereTheRuntimeCannotPlay) {
    // At 32000 Hz the processor refuses every settings submission, so the revision stays 0 and no
    // settings are held.
    LinkedProcessor lp(32000.0);
    const auto reply = lp.submit(lattis_submit::requestId, Settings{});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, kRefused);
    EXPECT_EQ(lp.processor().privateSettingsRevision(), 0u);
    EXPECT_FALSE(lp.processor().privateSettingsStatus().withSettings);
}

TEST(SettingsHandlers, InvalidSettingsAreRefusedByTheSharedRule) {
    LinkedProcessor lp;
    Settings deep = syncBandsInSettingsMessages();
    deep.sync.depth[1] = 36.5f;
    Settings curve = syncBandsInSettingsMessages();
    curve.sync.curve[2].values[lattis_private::curveTime(0)] = 1.0f;
    Settings mode = Settings{};
    mode.mode = 4;
    // Three separate faults are tried: an out-of-range depth of 36.5 on band 1, a curve time value
    // of 1.0 on band 2, and mode 4. Each is first confirmed invalid by the shared validity helper.
    // The handler and usePrivateSettings must then both reject it.
    for (const Settings& s : {deep, curve, mode}) {
        ASSERT_FALSE(lattis_envelope_test::valid(s));
        const auto reply = lp.submit(lattis_submit::requestId, s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, kRefused);
        EXPECT_FALSE(lp.processor().usePrivateSettings(s));
    }
    // None of the three refusals bumped the revision.
    EXPECT_EQ(lp.processor().privateSettingsRevision(), 0u);
}

TEST(SettingsHandlers, BandSetupGivesEveryBandWithoutACurveTheDefaultOne) {
    LinkedProcessor lp;
    Processor& p = lp.processor();
    Settings current;
    // Only band 1 has a curve, and its cut 4 is moved to 40 so that it differs from the default.
    current.sync.curve[1] = {true, lattis_private::defaultBandCurve()};
    current.sync.curve[1].values[lattis_private::curveCut(4)] = 40.0f;
    ASSERT_EQ(lp.submit(lattis_submit::requestId, current)->status, kApplied);
    ASSERT_TRUE(lp.snapshot()->header.canStage);

    // The accepted set-up must equal the current settings switched to sync bands, with default
    // curves created on bands 0 and 2 by the same edit helper. Band 1's custom curve must be left
    // as it is.
    Settings expected = current;
    expected.mode = lattis_private::kSyncBands;
    ASSERT_TRUE(lattis_private::editSyncCurve(expected, 0, lattis_private::kCreateCurve, -1, 0.0f));
    ASSERT_TRUE(lattis_private::editSyncCurve(expected, 2, lattis_private::kCreateCurve, -1, 0.0f));
    Settings other = expected;
    other.sync.curve[0].values[lattis_private::curveCut(4)] = 40.0f;  // not the default curve
    // Band 0 gets a curve that is not the default one, so the set-up is refused.
    EXPECT_EQ(lp.submit(lattis_submit::bandSetupId, other)->status, kRefused);
    Settings replaced = expected;
    replaced.sync.curve[1] = expected.sync.curve[0];  // the existing curve replaced
    // Overwriting band 1's existing curve is also refused, even though the new curve is a default
    // one.
    EXPECT_EQ(lp.submit(lattis_submit::bandSetupId, replaced)->status, kRefused);

    // The exact expected settings are accepted. They are staged for the next activation, and
    // savedValid is set alongside the staging.
    ASSERT_EQ(lp.submit(lattis_submit::bandSetupId, expected)->status, kApplied);
    EXPECT_TRUE(p.privateSettingsStatus().stagedForActivation);
    EXPECT_TRUE(p.privateSettingsStatus().savedValid);
    const auto snap = lp.snapshot();
    EXPECT_TRUE(snap->header.canUnstage);
    EXPECT_FALSE(snap->header.canStage);
    // A second set-up while staged is refused.
    EXPECT_EQ(lp.submit(lattis_submit::bandSetupId, expected)->status, kRefused);

    // Activation consumes the staged set-up. The bands start running and both the staged and saved
    // flags clear.
    lp.start();
    EXPECT_EQ(p.activeRuntimeMode(), 1);
    EXPECT_FALSE(p.privateSettingsStatus().stagedForActivation);
    EXPECT_FALSE(p.privateSettingsStatus().savedValid);
}

TEST(SettingsHandlers, BandsAreStagedOnlyWhileThePlainSyncEngineIsSelected) {
    LinkedProcessor lp;
    Processor& p = lp.processor();
    // Before any restored state, the latest engine choice is the plain legacy sync.
    EXPECT_TRUE(p.privateLatestLegacySync());
    // A restored state selecting KICK that the audio thread has not taken over.
    auto stream = vask::hosting::MemoryStream::create(kickState());
    // Restoring the KICK block flips that choice even though no audio block has run. Staging is
    // then unavailable, and a next-activation switch to bands is refused.
    ASSERT_EQ(p.setState(stream), kResultOk);
    EXPECT_FALSE(p.privateLatestLegacySync());
    EXPECT_FALSE(lp.snapshot()->header.canStage);
    Settings toBands;
    toBands.mode = lattis_private::kSyncBands;
    EXPECT_EQ(lp.submit(lattis_submit::nextActivationId, toBands)->status, kRefused);
}

TEST(SettingsHandlers, StagingForTheNextActivationAndBackRestoresTheSettings) {
    LinkedProcessor lp;
    Processor& p = lp.processor();
    const auto before = lattis_envelope_test::settingsBytes(p.privateSettings());
    Settings toBands = p.privateSettings();
    toBands.mode = lattis_private::kSyncBands;
    // Switching to bands for the next activation is staged without running anything. While staged,
    // the tail is reported as infinite.
    ASSERT_EQ(lp.submit(lattis_submit::nextActivationId, toBands)->status, kApplied);
    EXPECT_TRUE(p.privateSettingsStatus().stagedForActivation);
    EXPECT_TRUE(p.privateSettingsStatus().withSettings);
    EXPECT_EQ(p.getTailSamples(), kInfiniteTail);

    Settings back = p.privateSettings();
    back.mode = lattis_private::kFullBand;
    // Switching back to full band unstages the change. The settings bytes return to exactly what
    // they were before the first step, and the revision reaches 2 because both steps were applied.
    ASSERT_EQ(lp.submit(lattis_submit::nextActivationId, back)->status, kApplied);
    EXPECT_EQ(lattis_envelope_test::settingsBytes(p.privateSettings()), before);
    EXPECT_FALSE(p.privateSettingsStatus().withSettings);
    EXPECT_FALSE(p.privateSettingsStatus().stagedForActivation);
    EXPECT_EQ(p.privateSettingsRevision(), 2u);
    // Unstaging twice is refused.
    EXPECT_EQ(lp.submit(lattis_submit::nextActivationId, back)->status, kRefused);
}

TEST(SettingsHandlers, ReturnToFullBandAndCancelWhileBandsRun) {
    LinkedProcessor lp;
    Processor& p = lp.processor();
    ASSERT_EQ(lp.submit(lattis_submit::requestId, syncBandsInSettingsMessages())->status, kApplied);
    lp.start();
    // The first processed block publishes the running depths, so the applied depth revision
    // matches settings revision 1.
    ASSERT_EQ(lp.block(), kResultOk);
    EXPECT_EQ(p.privateSettingsStatus().appliedDepthRevision, 1u);

    Settings fullBand = p.privateSettings();
    fullBand.mode = lattis_private::kFullBand;
    // The return to full band is recorded as pending (fullBandReturn). The bands keep running at
    // runtime mode 1 until the next activation. The return is applied as revision 2.
    ASSERT_EQ(lp.submit(lattis_submit::returnFullBandId, fullBand)->status, kApplied);
    EXPECT_TRUE(p.privateSettingsStatus().fullBandReturn);
    EXPECT_EQ(p.activeRuntimeMode(), 1);  // the running bands go on until the next activation
    auto snap = lp.snapshot();
    EXPECT_TRUE(snap->header.canCancelFullBand);
    EXPECT_FALSE(snap->header.canReturnFullBand);
    EXPECT_EQ(snap->header.pendingBands, 0u);  // full band settings: nothing pending per band

    // Cancelling restores the sync-bands mode and clears the pending return. It is applied as
    // revision 3.
    ASSERT_EQ(lp.submit(lattis_submit::cancelFullBandId, fullBand)->status, kApplied);
    EXPECT_EQ(p.privateSettings().mode, lattis_private::kSyncBands);
    EXPECT_FALSE(p.privateSettingsStatus().fullBandReturn);
    // The restored depths were published for the running bands.
    ASSERT_EQ(lp.block(), kResultOk);
    // The next block publishes the restored depths, so the applied depth revision catches up to 3.
    EXPECT_EQ(p.privateSettingsStatus().appliedDepthRevision, 3u);
    // Nothing left to cancel.
    EXPECT_EQ(lp.submit(lattis_submit::cancelFullBandId, p.privateSettings())->status, kRefused);
}

TEST(SettingsHandlers, AStagedCurveIsForTheCurrentActivationOnly) {
    LinkedProcessor lp;
    Processor& p = lp.processor();
    ASSERT_EQ(lp.submit(lattis_submit::requestId, syncBandsInSettingsMessages())->status, kApplied);
    lp.start();
    lp.stop();
    // The stop and second start move the activation epoch to 2, which staged curves must name.
    lp.start();  // activation epoch 2
    Settings staged = p.privateSettings();
    staged.sync.curve[1].values[lattis_private::curveCut(2)] = 55.0f;
    // The last argument is the epoch the staged curve targets. Epoch 1 is no longer current, so it
    // is refused.
    EXPECT_EQ(lp.submit(lattis_private::stagedCurveIds[1], staged, 1)->status, kRefused);  // older epoch
    // The change is on band 1's curve, but it is sent under band 0's ID, so it is refused.
    EXPECT_EQ(lp.submit(lattis_private::stagedCurveIds[0], staged, 2)->status, kRefused);  // another band
    ASSERT_EQ(lp.submit(lattis_private::stagedCurveIds[1], staged, 2)->status, kApplied);
    EXPECT_EQ(lp.snapshot()->header.pendingBands, 2u);
    // Resubmitting the identical curve once it is staged changes nothing and is refused.
    EXPECT_EQ(lp.submit(lattis_private::stagedCurveIds[1], staged, 2)->status, kRefused);  // no change
    lp.stop();
    lp.start();
    // The staged curve belonged to epoch 2 only; after reactivation nothing is pending.
    EXPECT_EQ(lp.snapshot()->header.pendingBands, 0u);
}

TEST(SettingsHandlers, ActiveDepthReadAndSubmit) {
    LinkedProcessor lp;
    Processor& p = lp.processor();
    // With no settings and no activation, a read of band 1 reports depth 12, epoch 0 and not
    // editable. A write to that band is refused.
    auto read = lp.depth(false, lp.depthRequest(1));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, lattis_active_depth::kRead);
    EXPECT_EQ(read->depth, 12.0f);
    EXPECT_EQ(read->epoch, 0u);
    EXPECT_FALSE(read->editable);
    auto submit = lp.depthRequest(1, 20.0f);
    auto refused = lp.depth(true, submit);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, lattis_active_depth::kRefused);
    EXPECT_FALSE(refused->editable);

    ASSERT_EQ(lp.submit(lattis_submit::requestId, syncBandsInSettingsMessages())->status, kApplied);
    lp.start();
    // Once bands run, band 2 reads its depth of 9 from the baseline. The read also reports epoch 1
    // and processor revision 1, and the write below must echo both.
    read = lp.depth(false, lp.depthRequest(2));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->editable);
    EXPECT_EQ(read->epoch, 1u);
    EXPECT_EQ(read->processorEpoch, 1u);
    EXPECT_EQ(read->depth, 9.0f);
    EXPECT_EQ(read->processorRevision, 1u);

    submit = lp.depthRequest(2, 30.0f);
    submit.revision = read->processorRevision;
    submit.epoch = read->epoch;
    // The write raises the settings revision to 2 and stores 30 as band 2's depth. The next block
    // publishes it as applied revision 2.
    const auto applied = lp.depth(true, submit);
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->status, lattis_active_depth::kApplied);
    EXPECT_EQ(applied->depth, 30.0f);
    EXPECT_EQ(applied->processorRevision, 2u);
    EXPECT_EQ(p.privateSettings().sync.depth[2], 30.0f);
    ASSERT_EQ(lp.block(), kResultOk);
    EXPECT_EQ(p.privateSettingsStatus().appliedDepthRevision, 2u);
    EXPECT_EQ(lp.depth(false, lp.depthRequest(0))->appliedRevision, 2u);

    // A used request number gets no answer; a stale revision is refused.
    EXPECT_FALSE(lp.depth(true, submit));
    auto stale = submit;
    stale.request = lp.nextRequest();
    // With a fresh number the request is answered, but its revision 1 is now behind 2, so it is
    // refused.
    EXPECT_EQ(lp.depth(true, stale)->status, lattis_active_depth::kRefused);
    // A request that carries a status is not a request.
    auto withStatus = lp.depthRequest(0);
    // A depth request whose status field is set is ignored without a reply.
    withStatus.status = 2;
    EXPECT_FALSE(lp.depth(false, withStatus));
}

TEST(SettingsHandlers, BlockPeaksOnlyAfterTheFirstBlockOfAnActivation) {
    LinkedProcessor lp;
    Processor& p = lp.processor();
    ASSERT_EQ(lp.submit(lattis_submit::requestId, syncBandsInSettingsMessages(false))->status, kApplied);
    vask::core::StateSnapshot<lattis_private::BlockPeaks::kValues> peaks;
    // 77 is a marker: a failed copy must leave the destination untouched.
    peaks.revision = 77;
    lp.start();
    // Right after activation no block has run, so there are no peaks to copy.
    EXPECT_FALSE(p.copyPrivateBlockPeaks(peaks));
    EXPECT_EQ(peaks.revision, 77u);
    ASSERT_EQ(lp.block(48), kResultOk);
    ASSERT_TRUE(p.copyPrivateBlockPeaks(peaks));
    EXPECT_EQ(peaks.values[0], 1.0f);
    // After one block of 48, values[2] holds that 48, values[0] holds 1 and the revision becomes
    // 1.
    EXPECT_EQ(peaks.values[2], 48.0f);
    EXPECT_EQ(peaks.revision, 1u);
}

TEST(SettingsHandlers, OtherThreadsSessionsAndCorrelationsChangeNothing) {
    LinkedProcessor lp;
    Processor& p = lp.processor();
    const Settings bands = syncBandsInSettingsMessages();

    // Another thread: refused unread.
    auto m = LinkedProcessor::message(lattis_submit::requestId);
    lattis_submit::write(m, lp.submitHeader(lp.nextRequest()), &bands);
    tresult fromThread = kResultOk;
    const std::size_t before = lp.peer().received.size();
    // A notify from a thread other than the one the processor expects returns kResultFalse. No
    // reply reaches the peer, and the settings revision stays 0.
    std::thread([&] { fromThread = p.notify(m); }).join();
    EXPECT_EQ(fromThread, kResultFalse);
    EXPECT_EQ(lp.peer().received.size(), before);
    EXPECT_EQ(p.privateSettingsRevision(), 0u);

    // Another correlation: the submission is answered as refused, the
    // snapshot and active depth not at all.
    lattis_submit::Header other = lp.submitHeader(lp.nextRequest());
    // Changing tokenB breaks the correlation. The submission is still answered as refused, but its
    // request number is not recorded in the challenge record.
    other.tokenB += 1;
    EXPECT_EQ(lp.submit(lattis_submit::requestId, other, bands)->status, kRefused);
    EXPECT_EQ(p.challengeRecord().lastSubmissionRequest, 0u);
    auto depth = lp.depthRequest(0);
    // A depth request with a changed tokenA gets no answer at all.
    depth.tokenA += 1;
    EXPECT_FALSE(lp.depth(false, depth));

    // A reconnection: requests built for the old session fail.
    const lattis_submit::Header old = lp.submitHeader(lp.nextRequest());
    // Reconnecting starts a new session. Headers built for the old one are refused, and snapshot
    // and MIDI requests go unanswered until a new challenge is made.
    ASSERT_EQ(p.disconnect(&lp.peer()), kResultOk);
    ASSERT_EQ(p.connect(&lp.peer()), kResultOk);
    EXPECT_EQ(lp.submit(lattis_submit::requestId, old, bands)->status, kRefused);
    EXPECT_FALSE(lp.snapshot());
    EXPECT_FALSE(lp.midi(false, lp.midiRequest()));
    EXPECT_EQ(p.privateSettingsRevision(), 0u);
    // After a new challenge on the new session the same request goes through.
    ASSERT_TRUE(lp.challenge(LinkedProcessor::kTokenA + 1, 7));
    EXPECT_EQ(lp.submit(lattis_submit::requestId, bands)->status, kApplied);

    // A reply ID, or the peer's refusal of the reply, is no request.
    auto replyId = LinkedProcessor::message(lattis_submit::replyId);
    lattis_submit::write(replyId, lp.submitHeader(lp.nextRequest()), nullptr);
    // A message carrying the reply ID is rejected with kResultFalse and prompts no reply.
    EXPECT_EQ(lp.deliver(replyId), kResultFalse);
    EXPECT_FALSE(lp.replied());
    lp.peer().answer = kResultFalse;
    auto snapshotRequest = LinkedProcessor::message(lattis_snapshot::requestId);
    lattis_snapshot::Header h;
    // The snapshot request reuses the new challenge tokens and the current session, so it is valid
    // and gets answered.
    h.tokenA = LinkedProcessor::kTokenA + 1;
    h.tokenB = 7;
    h.request = lp.nextRequest();
    h.session = lp.session();
    lattis_snapshot::write(snapshotRequest, h, nullptr);
    // kResultFalse here comes from the peer refusing the reply, set through peer().answer.
    // replied() shows that the reply was still sent.
    EXPECT_EQ(lp.deliver(snapshotRequest), kResultFalse);  // delivered, but the peer refused it
    EXPECT_TRUE(lp.replied());
}
