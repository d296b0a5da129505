// Where the KESTRAN grammar (grammar/kestran.grammar) leaves each option: the option slots and
// flag bits of the statement records.
#pragma once

namespace zyl::kestran {

// PROC KESTRAN, with the BY and CLASS statements that share its record: slots 0 to 25 and the
// flags up to 26 are where ZORVEL's grammar has them too (proc/option_reading.h).
enum ProcSlot {
  kSlotOutpost = 26, kSlotParmDisplay = 27, kSlotNoclprint = 28, kSlotSeed = 29,
  kSlotNtu = 30, kSlotNbi = 31, kSlotNmc = 32, kSlotData = 33, kSlotThin = 34, kSlotScale = 35,
  kSlotTargAccept = 36, kSlotTuneWeight = 37, kSlotAcceptTol = 38, kSlotMintune = 39, kSlotMaxtune = 40,
  kSlotInf = 41, kSlotNthreads = 42, kSlotAlgorithm = 43, kSlotAlpha = 44, kSlotPercent = 45,
  kSlotGewekeFrac1 = 46, kSlotGewekeFrac2 = 47, kSlotRafteryQuantile = 48, kSlotRafteryAccuracy = 49,
  kSlotRafteryProbability = 50, kSlotRafteryEps = 51, kSlotHeidelSalpha = 52, kSlotHeidelHalpha = 53,
  kSlotHeidelEps = 54, kSlotLags = 55, kSlotMaxlag = 56, kSlotPlotLags = 57, kSlotMaxn = 58,
  kProcSlotCount = 60,
};

enum ProcFlag {
  kFlagLogpost = 27, kFlagDic = 28, kFlagHitprob = 29, kFlagAlgorithm = 30,
  kFlagHistoryBrief = 31, kFlagHistoryDetailed = 32, kFlagHistoryNone = 33,
  kFlagStatCorr = 34, kFlagStatCov = 35, kFlagNoclprint = 36,
  kFlagPropcovInd = 37, kFlagPropcovCongra = 38, kFlagPropcovDbldog = 39, kFlagPropcovNewrap = 40,
  kFlagPropcovNmsimp = 41, kFlagPropcovNrridg = 42, kFlagPropcovQuanew = 43, kFlagPropcovTrureg = 44,
  kFlagItprint = 45,
};

// The PROC statement's slots and flags as one type, for the reading both procedures share.
struct ProcGrammar {
  using enum ProcSlot;
  using enum ProcFlag;
};

// MODEL.
enum ModelSlot {
  kModelEffects = 1, kModelType = 3, kModelNest = 4, kModelChoiceSet = 5, kModelAlterIdx = 6,
  kModelChoiceType = 7, kModelResponse = 8, kModelWeightValue = 9, kModelResponseOrder = 10,
  kModelWeightVariable = 11, kModelPriorData = 12, kModelPriorVar = 13, kModelLambdaShape = 14,
  kModelLambdaIscale = 15, kModelLambdaPhi = 16, kModelCovType = 17, kModelIgammaShape = 18,
  kModelIgammaScale = 19, kModelCovPrior = 20, kModelIwishartDf = 21, kModelIwishartScale = 22,
  kModelInitialList = 23,
};
enum ModelFlag {
  kModelFlagOrder = 2, kModelFlagDescending = 3, kModelFlagSameLambda = 4, kModelFlagChoiceSet = 5,
  kModelFlagNormal = 6, kModelFlagVar = 7, kModelFlagGamma = 8, kModelFlagSemiflat = 9,
  kModelFlagCovType = 10, kModelFlagCovPrior = 11, kModelFlagPriorMode = 12, kModelFlagPostMode = 13,
  kModelFlagPinit = 14,
};

// RANDOM (covariance type and prior in the MODEL statement's slots).
enum RandomSlot {
  kRandomEffects = 1, kRandomSubject = 2, kRandomRemean = 9, kRandomMonitorList = 10,
  kRandomMonitorCount = 11, kRandomOutSubCoeff = 12,
};
enum RandomFlag {
  kRandomFlagRemean = 1, kRandomFlagMonitor = 2, kRandomFlagMonitorRandom = 3, kRandomFlagNoOutpost = 4,
  kRandomFlagPrintCov = 5,
};

// PREDDIST.
enum PreddistSlot { kPredLabel = 0, kPredOut = 1, kPredCovariates = 2, kPredNalternative = 3, kPredNsim = 4 };
enum PreddistFlag { kPredFlagNalternative = 1 };

// RESTRICT.
enum RestrictSlot {
  kRestrictLabel = 0, kRestrictEffects = 1, kRestrictTotals = 2, kRestrictValues = 3, kRestrictRelation = 4,
  kRestrictRhs = 5,
};

}  // namespace zyl::kestran
