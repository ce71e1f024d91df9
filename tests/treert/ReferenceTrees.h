#pragma once
// Three reference tree models made in memory: a broadleaf with three branch levels, a
// conifer with four and a sapling with two (each plus the leaf level).

#include "treert/TreeModel.h"

#include <vector>

STreeModel MakeBroadleaf();
STreeModel MakeConifer();
STreeModel MakeSapling();
std::vector<unsigned char> ModelBytes(const STreeModel& m);

// Curve helpers: linear from a to b over [0, 1], and a constant.
CBezierSpline LinearCurve(float fA, float fB, float fVariance = 0.0f);
CBezierSpline FlatCurve(float fValue, float fVariance = 0.0f);
