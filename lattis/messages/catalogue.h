#pragma once
// Every private message between the LATTIS processor and controller: its ID
// and the key of the one binary attribute that carries its record. IDs are
// compared as exact byte strings. Both sides take the names from here.
//
// | ID                                             | from       | attribute            | bytes      |
// |------------------------------------------------|------------|----------------------|------------|
// | VASK.LATTIS.PrivateChallenge.request.v2 / reply | controller / processor | correlation | 40       |
// | VASK.LATTIS.PrivateSettings.read.v4 / snapshot.v4 | c / p    | snapshot             | 120 / 1096 |
// | PrivateSettings.submit, CurveStage.*, ReturnFullBand.*, BandSetup, NextActivation | c | submission | 1040 |
// | VASK.LATTIS.PrivateSettings.result.v1           | processor  | submission           | 64         |
// | VASK.LATTIS.ActiveDepth.read/submit/reply.v1    |            | activeDepth          | 112        |
// | VASK.LATTIS.MidiSource.read/configure/reply.v1  |            | midi-source          | 128        |
// | VASK.LATTIS.NewFixed.*.v1                       |            | fixed (+ previewAdmission 16) | 160..472 |
// | VASK.LATTIS.NewFixedTrigger.read/submit/reply.v1 |           | trigger              | 88         |
// | VASK.LATTIS.EditedPreview.submit/reply.v1       |            | editedPreview        | 424        |
// | VASK.LATTIS.EditedPreview.completionRead/completionReply.v1 | | previewCompletion   | 120        |
// | vask.lattis.{scope,history,syncwave,kickwave}.{request,reply}.v1 | | VASK.LATTIS.LegacyTelemetry.v2 | 72 + 0..26640 |

namespace lattis_challenge {
inline constexpr const char* requestId = "VASK.LATTIS.PrivateChallenge.request.v2";
inline constexpr const char* replyId = "VASK.LATTIS.PrivateChallenge.reply.v2";
inline constexpr const char* attr = "correlation";
}  // namespace lattis_challenge

namespace lattis_snapshot {
inline constexpr const char* requestId = "VASK.LATTIS.PrivateSettings.read.v4";
inline constexpr const char* replyId = "VASK.LATTIS.PrivateSettings.snapshot.v4";
inline constexpr const char* attribute = "snapshot";
}  // namespace lattis_snapshot

namespace lattis_submit {
inline constexpr const char* requestId = "VASK.LATTIS.PrivateSettings.submit.v1";
inline constexpr const char* replyId = "VASK.LATTIS.PrivateSettings.result.v1";
inline constexpr const char* attribute = "submission";
inline constexpr const char* returnFullBandId = "VASK.LATTIS.ReturnFullBand.submit.v1";
inline constexpr const char* cancelFullBandId = "VASK.LATTIS.ReturnFullBand.cancel.v1";
inline constexpr const char* bandSetupId = "VASK.LATTIS.BandSetup.submit.v1";
inline constexpr const char* nextActivationId = "VASK.LATTIS.NextActivation.submit.v1";
}  // namespace lattis_submit

namespace lattis_private {
// Staging of one SYNC band curve, in band order (low, mid, high).
inline constexpr const char* stagedCurveIds[3] = {
    "VASK.LATTIS.CurveStage.Low.v1",
    "VASK.LATTIS.CurveStage.Mid.v1",
    "VASK.LATTIS.CurveStage.High.v1",
};
}  // namespace lattis_private

namespace lattis_active_depth {
inline constexpr const char* readId = "VASK.LATTIS.ActiveDepth.read.v1";
inline constexpr const char* submitId = "VASK.LATTIS.ActiveDepth.submit.v1";
inline constexpr const char* replyId = "VASK.LATTIS.ActiveDepth.reply.v1";
inline constexpr const char* attribute = "activeDepth";
}  // namespace lattis_active_depth

namespace lattis_midi_control {
inline constexpr const char* readId = "VASK.LATTIS.MidiSource.read.v1";
inline constexpr const char* configureId = "VASK.LATTIS.MidiSource.configure.v1";
inline constexpr const char* replyId = "VASK.LATTIS.MidiSource.reply.v1";
inline constexpr const char* attribute = "midi-source";
}  // namespace lattis_midi_control

namespace lattis_fixed_control {
inline constexpr const char* readId = "VASK.LATTIS.NewFixed.read.v1";
inline constexpr const char* prepareId = "VASK.LATTIS.NewFixed.prepare.v1";
inline constexpr const char* prepareActiveId = "VASK.LATTIS.NewFixed.prepareActive.v1";
inline constexpr const char* stageArrangementId = "VASK.LATTIS.NewFixed.stageArrangement.v1";
inline constexpr const char* replyId = "VASK.LATTIS.NewFixed.reply.v1";
inline constexpr const char* attribute = "fixed";
inline constexpr const char* previewAdmissionAttribute = "previewAdmission";
}  // namespace lattis_fixed_control

namespace lattis_fixed_trigger {
inline constexpr const char* readId = "VASK.LATTIS.NewFixedTrigger.read.v1";
inline constexpr const char* submitId = "VASK.LATTIS.NewFixedTrigger.submit.v1";
inline constexpr const char* replyId = "VASK.LATTIS.NewFixedTrigger.reply.v1";
inline constexpr const char* attribute = "trigger";
}  // namespace lattis_fixed_trigger

namespace lattis_edited_preview {
inline constexpr const char* submitId = "VASK.LATTIS.EditedPreview.submit.v1";
inline constexpr const char* replyId = "VASK.LATTIS.EditedPreview.reply.v1";
inline constexpr const char* completionReadId = "VASK.LATTIS.EditedPreview.completionRead.v1";
inline constexpr const char* completionReplyId = "VASK.LATTIS.EditedPreview.completionReply.v1";
inline constexpr const char* attribute = "editedPreview";
inline constexpr const char* completionAttribute = "previewCompletion";
}  // namespace lattis_edited_preview

namespace lattis_legacy_telemetry {
inline constexpr const char* attribute = "VASK.LATTIS.LegacyTelemetry.v2";
// By kind: 0 scope, 1 history, 2 sync wave, 3 kick wave.
inline constexpr const char* requestIds[4] = {
    "vask.lattis.scope.request.v1",
    "vask.lattis.history.request.v1",
    "vask.lattis.syncwave.request.v1",
    "vask.lattis.kickwave.request.v1",
};
inline constexpr const char* replyIds[4] = {
    "vask.lattis.scope.reply.v1",
    "vask.lattis.history.reply.v1",
    "vask.lattis.syncwave.reply.v1",
    "vask.lattis.kickwave.reply.v1",
};
}  // namespace lattis_legacy_telemetry
