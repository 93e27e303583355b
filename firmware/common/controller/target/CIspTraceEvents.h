// The trace events the controller records: a profiling point named after
// the event and a trace record (group 8, class 8) with the event's id.
#pragma once

enum : unsigned int {
  CISP_TRACE_PROFILE_START = 417,
  CISP_TRACE_CISP_CMD_START_DONE = 418,
  CISP_TRACE_CISP_CMD_CH_START = 419,
  CISP_TRACE_POWER_ON_START = 420,
  CISP_TRACE_DYNPOOL_CREATED = 421,
  CISP_TRACE_MSC_READY = 422,
  CISP_TRACE_IMAGEFLOW_HW_STARTED = 423,
  CISP_TRACE_PARALLELTASK_JOB_STARTED = 434,
  CISP_TRACE_PARALLELTASK_JOB_DONE = 435,
};
