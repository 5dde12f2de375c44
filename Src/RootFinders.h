// Closed-form roots of real polynomials of degree 1 to 4, complex numbers as
// (real, imaginary) pairs of doubles, and a dense linear solver.
// Coefficients are passed highest power first; a leading coefficient whose
// magnitude is within eps counts as zero and the next lower degree takes over.
#pragma once

// Each finder writes its roots into roots[k][0] (real) and roots[k][1]
// (imaginary) and returns how many it wrote.
int linearRoots(double a1, double a0, double roots[][2], const double& eps);
int quadraticRoots(double a2, double a1, double a0, double roots[][2], const double& eps);
int cubicRoots(double a3, double a2, double a1, double a0, double roots[][2], const double& eps);
// Needs room for four roots; falls back only when |a4| < eps.
int quarticRoots(double a4, double a3, double a2, double a1, double a0, double roots[][2],
                 const double& eps);

// Angle of the point (x, y) in (-pi, pi].
double quadrantAngle(const double& y, const double& x);
double complexArgument(const double z[2]);
void complexSqrt(const double z[2], double out[2]);
void complexAdd(const double a[2], const double b[2], double out[2]);
void complexSub(const double a[2], const double b[2], double out[2]);
void complexMul(const double a[2], const double b[2], double out[2]);
void complexDiv(const double a[2], const double b[2], double out[2]);

// Solves A x = b for the n x n row-major A by Gauss-Jordan elimination with
// row pivoting; 0 (x unwritten) when A is singular.
int gaussJordanSolve(const double* A, const double* b, double* x, const int& n);
