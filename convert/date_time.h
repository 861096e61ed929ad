// Date and time fields: the calendar arithmetic, the record layouts TIM0..TIM9 and their
// conversions, and the text form of a date and time.
#pragma once

#include "convert/calendar.h"
#include "convert/date_time_text.h"
#include "convert/time_fields.h"
#include "convert/time_layout.h"
