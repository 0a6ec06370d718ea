// QualityAnalyzer: condenses the media client's quality reports into
// smoothed figures and a loss level that moves only after the loss has
// stayed above (1 s) or below (2 s) the current level for a while.
#ifndef NETCORE_SOURCE_QUALITYANALYZER_H
#define NETCORE_SOURCE_QUALITYANALYZER_H

#include "source/rtpmessage.h"

namespace Brumeway {

class QualityAnalyzer {
public:
	// Per level: loss percentage up to which it holds, then two columns
	// that belong to the level; ended by a row of -1.
	static const int LevelTable[7][3];

	QualityAnalyzer();
	virtual ~QualityAnalyzer();

	// At connect: report count 0 and the copied round trip -1.
	void reset();

	void input(const MsgRtpQuality &report);

	int level() const { return _level; }
	int direction() const { return _direction; }
	int accumulated() const { return _accumulated; }
	int reports() const { return _reports; }
	// 0 low, 1 medium, 2 high
	int loss_class() const { return _loss_class; }
	double bandwidth() const { return _bandwidth; }
	double loss() const { return _loss; }
	double rtt() const { return _rtt; }
	const MsgRtpQuality &last() const { return _last; }

protected:
	int _level;
	int _direction;
	int _accumulated;
	int _reports;
	MsgRtpQuality _last;
	int _loss_class;
	bool _initialised;
	double _bandwidth;
	double _loss;
	double _rtt;
	double _factor;
};

}

#endif
