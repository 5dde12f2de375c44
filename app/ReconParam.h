// The run's settings, read from config.txt.
#pragma once

#include <string>

namespace Qel_Sorvanta {

// One member per key of config.txt, named as the key, in key order.
class CReconParam {
 public:
  CReconParam();

  // Reads whitespace-separated key/value pairs into the record. False, with a
  // message on standard output, when the file cannot be opened or a key is
  // not recognised or its value does not parse; values read before stay.
  bool LoadConfig(const char* path);

  float DspMax;
  float DspMin;
  float DspThres;
  float SmpDspThres;
  float GrdThres;
  bool IfAdptSmp;
  int PtSampRds;
  int FrmRectErsRds;
  float MaxDspErr;
  float MinConf;
  float VldFrmRate;
  float GoodFrmRate;
  int NbrFrmNum;
  int NbrFrmStep;
  int StartFrmIdx;
  int EndFrmIdx;
  int MaxFileNum;
  int GaussKernSz;
  int MinPieceSz;
  float EdgeSzThres;
  int ThreadNum;  // stored only: the system runs on one thread
  bool IfPause;
  bool IfRunPointSample;
  bool IfRunMergePoint;
  bool IfRunPossionRec;
  bool IfRunCleanMesh;
  std::string VrnFile;
};

}  // namespace Qel_Sorvanta
