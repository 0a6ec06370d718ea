/*
 * Turns each quality report into exponentially smoothed loss, round trip and bandwidth. It then
 * moves the loss level toward the table row that the smoothed loss calls for, once that pull has
 * lasted long enough.
 */
#include "source/qualityanalyzer.h"

namespace Brumeway {

const int QualityAnalyzer::LevelTable[7][3] = {
	{5, 100, 15},
	{10, 85, 20},
	{15, 60, 25},
	{20, 45, 30},
	{25, 30, 35},
	{30, 25, 40},
	{-1, -1, -1},
};

QualityAnalyzer::QualityAnalyzer() : _level(0), _direction(0), _accumulated(0), _reports(0), _loss_class(1),
									 _initialised(false), _bandwidth(0), _loss(0), _rtt(0), _factor(0.1)
{
}

QualityAnalyzer::~QualityAnalyzer()
{
}

void QualityAnalyzer::reset()
{
	_reports = 0;
	_last.rtt = (uint32_t)-1;
}

void QualityAnalyzer::input(const MsgRtpQuality &report)
{
	_last = report;
	// lost_rate is per 10,000 datagrams, so 250 gives a fraction of 0.025.
	double x = report.lost_rate * 0.0001;
	// The first report seeds the averages, so blending it in again below leaves them at its
	// values.
	if (!_initialised) {
		_initialised = true;
		_loss = x;
		_rtt = report.rtt;
		_bandwidth = report.bandwidth;
	}
	_loss = _factor * x + (1.0 - _factor) * _loss;
	_rtt = _factor * report.rtt + (1.0 - _factor) * _rtt;
	_bandwidth = _factor * report.bandwidth + (1.0 - _factor) * _bandwidth;

	// Whole loss percent, truncated: 0.025 gives 2, which is class 0.
	int p = (int)(_loss * 100);
	_loss_class = (p <= 2) ? 0 : ((p < 10) ? 1 : 2);

	// Finds the first row whose bound reaches p. For p=12 the scan passes 5 and 10 and stops at
	// 15, so target is 2. Past 30 it reaches the -1 row and steps back to row 5.
	int target = 0;
	while (LevelTable[target][0] >= 0 && LevelTable[target][0] < p) target++;
	if (LevelTable[target][0] < 0) target--;

	int step = (target > _level) ? 1 : ((target < _level) ? -1 : 0);
	if (step == 0) {
		_direction = 0;
		_accumulated = 0;
	} else {
		int interval = (int)report.interval;
		// Report intervals add up while the pull keeps its direction; a reversal starts the count
		// over.
		_accumulated = (_direction == step) ? _accumulated + interval : interval;
		_direction = step;
		if (_accumulated >= (step > 0 ? 1000 : 2000)) {
			_level = target;
			_direction = 0;
			_accumulated = 0;
		}
	}
	_reports++;
}

}
